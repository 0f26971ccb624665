// The console: standard output, or the same bytes kept in memory.
//
// The first character of each record controls the line advance and is not
// shown: blank or any other character a new line, "0" one empty line first, "1"
// a new page, "+" back to the start of the current line. A line is ended when
// the next record comes, or at the end of the run.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "io/record_writer.h"

namespace tarnfit::io {

// The line control: turns records into console bytes, handed to `put`.
class LineControl {
 public:
  template <class Put>
  void record(std::string_view text, Put&& put) {
    const char control = text.empty() ? ' ' : text.front();
    if (control == '+') {
      if (line_open_) put("\r");
    } else {
      if (line_open_) put("\n");
      if (control == '0') put("\n");
      if (control == '1') put("\f");
    }
    if (!text.empty()) put(text.substr(1));
    line_open_ = true;  // the line's end follows with the next record
  }

  // Ends the current line, if one is open.
  template <class Put>
  void finish(Put&& put) {
    if (line_open_) {
      line_open_ = false;
      put("\n");
    }
  }

  bool line_open() const { return line_open_; }

 private:
  bool line_open_ = false;
};

// Standard output (or another stream). Records are gathered in a buffer of the
// console's own and handed to the stream in large pieces (one call per piece
// instead of two per record): the run shows them with flush() before the
// search, the one long quiet stretch, and with finish() at its end. The console
// is a view of the run, the listing its record: a failed write (a closed pipe,
// a full device) does not stop the run. The console then writes nothing more and keeps the error, which
// the run reports when the listing is complete.
class Console final : public RecordWriter {
 public:
  explicit Console(std::FILE* stream = stdout) : stream_(stream) { buffer_.reserve(kBufferSize); }
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void record(std::string_view text) override;
  // Shows what was written so far.
  void flush() override;
  // Ends the current line and shows it.
  void finish();
  // The error of the first write that failed (errno), 0 while none has.
  int error() const { return error_; }
  // Throws the FileError "standard output: cannot write: ..." when a write failed.
  void report_error() const;

 private:
  // The buffer is handed on when it holds this much, before it would grow.
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;
  void put(std::string_view text);
  void hand_on();
  void write(std::string_view text);
  std::FILE* stream_;
  std::string buffer_;
  LineControl control_;
  int error_ = 0;
};

// The console's bytes kept in memory; finish() ends the last line.
class ConsoleText final : public RecordWriter {
 public:
  void record(std::string_view text) override {
    control_.record(text, [this](std::string_view part) { text_.append(part); });
  }
  void finish() {
    control_.finish([this](std::string_view part) { text_.append(part); });
  }
  std::string& text() { return text_; }

 private:
  LineControl control_;
  std::string text_;
};

}  // namespace tarnfit::io
