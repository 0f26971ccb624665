// Delimited text as profile exports write it: a header row, then records of
// fields separated by commas, semicolons or tabs, with RFC 4180 quoting
// (a field in double quotes may hold separators, line ends and "" for a quote).
// Read record by record from a stream, in bounded memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/stop_request.h"
#include "errors/error.h"

namespace tarnfit::batch {

// What is wrong with the text at a line (counted from 1; 0 when no line
// applies, as for a read error).
class TableError : public Error {
 public:
  TableError(long line, const std::string& problem)
      : Error(line > 0 ? "line " + std::to_string(line) + ": " + problem : problem, {}, line), problem_(problem) {}
  const std::string& problem() const { return problem_; }

 private:
  std::string problem_;
};

// Where the bytes come from: a file or standard input, read in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `buffer` with up to its size in bytes; returns the count, 0 at the
  // end. Throws TableError(0, ...) on a read error.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// A file descriptor, read as the bytes arrive: a read returns what a pipe
// holds rather than waiting for a whole block, so that each profile is fitted
// as soon as its records are in. A read waits for the input and for `stop`
// at once: a stop while it waits (or before) is FitCancelled. The
// descriptor may be non-blocking (a FIFO opened without waiting for its
// writer). Closes the descriptor when it owns it.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, bool owned, driver::StopRequest stop = {}) : fd_(fd), owned_(owned), stop_(stop) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  int fd_;
  bool owned_;
  driver::StopRequest stop_;
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  std::string_view text_;
};

class TableReader {
 public:
  // The longest record taken (a file that is not a table is refused before it
  // takes much memory).
  static constexpr std::size_t kMaxRecordBytes = 1 << 20;

  explicit TableReader(ByteSource& source);
  // A part of a table whose header was read elsewhere: its fields split by
  // `separator`, its first line numbered `first_line`.
  TableReader(ByteSource& source, char separator, long first_line);

  // Reads the source anew from where it is now, as the reader above does
  // (a part of a table), keeping the buffer's storage.
  void restart(char separator, long first_line);

  // Reads the header record and chooses the separator: of comma, semicolon and
  // tab, the one found most often outside quotes in the header (a comma when
  // none is). A UTF-8 byte order mark before it is passed over. False for an
  // empty input.
  bool read_header(std::vector<std::string>& fields);

  // The next record's fields, valid until the next call; false at the end.
  // Empty lines are passed over. A NUL byte (a file that is not text), a quote
  // left open at the end, or a record beyond kMaxRecordBytes is a TableError.
  // A record without quotes is split where it lies in the reader's buffer.
  bool next(std::vector<std::string_view>& fields);

  // After a TableError of next(): the fields of the broken record that were
  // whole before the fault (each followed by a separator).
  std::vector<std::string> fields_before_fault() const;

  char separator() const { return separator_; }
  long record_line() const { return record_line_; }  // where the last record began
  // The offset in the source's bytes where the last record began, and that of
  // the next byte not yet taken, with its line.
  std::uint64_t record_offset() const { return record_offset_; }
  std::uint64_t offset() const { return bytes_taken_ - size_ + position_; }
  long line() const { return line_; }
  // The bytes taken from the source so far (read ahead in blocks).
  std::uint64_t bytes_taken() const { return bytes_taken_; }

 private:
  int peek();  // the next byte without taking it, or -1 at the end
  int get();   // the next byte, or -1 at the end
  // Moves what is not yet taken to the front of the buffer (growing it when
  // it is full, up to a record's room) and reads more after it; false at the
  // end of the input or when the buffer cannot grow further.
  bool read_more();
  // The record at the buffer's position split in place; false when it needs
  // the slow path (a quote, a NUL byte, a record beyond the buffer) and
  // nothing is taken. Sets `blank` for an empty line (taken).
  bool split_in_place(std::vector<std::string_view>& fields, bool& blank);
  void mark_special_bytes();
  // The raw text of one record, quotes kept; `separators` may start a field.
  bool read_record(std::string& raw, std::string_view separators);
  void split(const std::string& raw, std::vector<std::string>& fields) const;

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  bool at_end_ = false;
  std::uint64_t bytes_taken_ = 0;
  char separator_ = ',';
  long line_ = 1;  // line of the next byte
  long record_line_ = 0;
  std::uint64_t record_offset_ = 0;
  std::string raw_;
  std::vector<std::string> owned_;  // the fields of a record read by the slow path
  bool special_[256] = {};          // bytes that end a field or need the slow path
};

}  // namespace tarnfit::batch
