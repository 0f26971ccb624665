// The run's files: the input file read forward record by record, the listing file
// created new and written line by line, and the console.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "io/real_scanner.h"

namespace tarnfit::io {

inline constexpr const char* kInputName = "tarnfit.inp";
inline constexpr const char* kListingName = "tarnfit.lst";

// Where a finished output record goes: the listing file or the console.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual void record(std::string_view text) = 0;
};

// The input file. Every read starts at the next record; a carriage return before
// the line end belongs to the line end; a tab separates values like a blank.
// Records are read a character at a time, so a record of any length costs no
// more memory than the title's 60 columns or the values read from it.
class InputFile {
 public:
  // Opens an existing file for reading; a missing, unreadable or non-regular
  // file is a FileError.
  explicit InputFile(const std::string& name);

  // Columns 1 to 60 of the next record, padded with blanks.
  std::string read_title();

  // One free-format real from the next records; the end of the file is an error
  // that names `what`.
  float read_value(const char* what);

  // Passes over one record; the end of the file is an error that names `what`.
  void skip_record(const char* what);

  // Reads values.size() free-format reals starting at the next record. Returns
  // false when the file ends before all of them are found. `what` names the
  // values in an error message, e.g. "point".
  bool read_values(std::span<float> values, const char* what, long item);

  long line_number() const { return line_number_; }

 private:
  static constexpr std::size_t kTitleColumns = 60;
  static constexpr int kRecordEnd = -2;

  int get();              // the next byte of the file or EOF; a read error is a FileError
  bool begin_record();    // passes over what is left of the current record; false at the end of the file
  int next_in_record();   // the next byte of the current record, kRecordEnd at its end
  void skip_rest_of_record();
  [[noreturn]] void fail(const std::string& problem) const;

  std::string name_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  bool in_record_ = false;  // a record has begun and its end has not been read
  long line_number_ = 0;
};

// The listing file: created exclusively (an existing file or a link in its place
// is never opened). Records are gathered and written out by flush(), which the
// run calls before the search (so that everything before it is on disk while it
// runs), by close(), and when the run ends early (the destructor), so that the
// listing keeps every line made before an error or a stop. A failure to write
// names the first line that could not be written.
class ListingFile final : public RecordWriter {
 public:
  explicit ListingFile(const std::string& name);
  ~ListingFile() override;
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  void record(std::string_view text) override;
  // Writes out the records made so far, reporting a failure.
  void flush();
  // Writes out the rest and closes the file, reporting a failure; the destructor
  // does the same silently.
  void close();

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  std::string name_;
  int fd_ = -1;
  long lines_ = 0;           // records made
  long lines_on_disk_ = 0;   // records written out
  off_t complete_size_ = 0;  // bytes of the whole lines written out
  std::string buffer_;
};

// The console (standard output). The first character of each record controls the
// line advance and is not shown: blank or any other character a new line, "0" one
// empty line first, "1" a new page, "+" back to the start of the current line.
// Records are buffered: the run shows them with flush() before the search, the
// one long quiet stretch, and with finish() at its end.
class Console final : public RecordWriter {
 public:
  explicit Console(std::FILE* stream = stdout) : stream_(stream) {}
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void record(std::string_view text) override;
  // Shows what was written so far; reports a failure to write.
  void flush();
  // Ends the current line and shows it; reports a failure to write.
  void finish();

 private:
  void put(std::string_view text);
  std::FILE* stream_;
  bool line_open_ = false;
};

// Gives each of the descriptors 0, 1 and 2 that the process was started without
// a placeholder (/dev/null, read-only), so that the run's own files never take
// these numbers: console text and messages cannot land in the listing, and a
// write to standard output still fails as it would on the closed descriptor.
void occupy_standard_descriptors();

}  // namespace tarnfit::io
