// The free-format reader of tarnfit.inp: records read forward, one value read
// starting on a new record, values separated by blanks, tabs or a comma.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "io/real_scanner.h"

namespace tarnfit::io {

// The records of a text held in memory or of an open file. Every read starts at
// the next record; a carriage return before the line end belongs to the line
// end; a tab separates values like a blank. Records are read a byte at a time,
// so a record of any length costs no memory beyond the title's 60 columns or
// the digits of the values read from it. Errors are io::FileError naming `name`
// and the line.
class RecordReader {
 public:
  RecordReader(std::string_view text, std::string name) : bytes_(text), name_(std::move(name)) {}
  // Reads the file open on `fd` (the caller's, left open) in blocks as the
  // records are read.
  RecordReader(int fd, std::string name);

  // Columns 1 to 60 of the next record, padded with blanks.
  std::string read_title();

  // One free-format real from the next records; the end of the text is an error
  // that names `what`.
  float read_value(const char* what);

  // Passes over one record; the end of the text is an error that names `what`.
  void skip_record(const char* what);

  // Reads values.size() free-format reals starting at the next record. Returns
  // false when the text ends before all of them are found. `what` names the
  // values in an error message, e.g. "point", with `item` after it when > 0.
  bool read_values(std::span<float> values, const char* what, long item);

  // The line of the record read last (or being read).
  long line_number() const { return line_number_; }
  const std::string& name() const { return name_; }

 private:
  static constexpr int kEnd = -1;        // no byte left
  static constexpr int kRecordEnd = -2;  // the current record has ended
  static constexpr std::size_t kBlockSize = 1 << 16;

  int get();             // the next byte, or kEnd
  void unget();          // the byte got last is got again (once after each get)
  bool refill();         // the next block of the file; false at its end
  bool begin_record();   // passes over the rest of the current record; false at the end
  int next_in_record();  // the next byte of the current record, or kRecordEnd
  void skip_rest_of_record();
  [[noreturn]] void fail(const std::string& problem) const;

  std::string_view bytes_;  // the bytes in hand: the whole text, or the file's block read last
  std::size_t position_ = 0;
  int fd_ = -1;
  std::unique_ptr<char[]> block_;
  std::string name_;
  bool in_record_ = false;  // a record has begun and its end has not been read
  long line_number_ = 0;
};

}  // namespace tarnfit::io
