// The free-format reader of tarnfit.inp: records of a text read forward, one
// value read starting on a new record, values separated by blanks, tabs or a
// comma.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarnfit::io {

// Parses one free-format real token (sign, digits, point, exponent letter E, e, D
// or d). Returns false when it is not such a number; sets `out_of_range` when it
// is one but lies beyond the range of single precision.
bool parse_real(std::string_view token, float& value, bool& out_of_range);

// The records of `text`. Every read starts at the next record; a carriage return
// before the line end belongs to the line end; a tab separates values like a
// blank. Errors are io::FileError naming `name` and the line.
class RecordReader {
 public:
  RecordReader(std::string_view text, std::string name) : text_(text), name_(std::move(name)) {}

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

  long line_number() const { return line_number_; }
  const std::string& name() const { return name_; }

 private:
  bool next_record();  // false at the end of the text
  [[noreturn]] void fail(const std::string& problem) const;

  std::string_view text_;
  std::size_t position_ = 0;
  std::string name_;
  std::string_view record_;
  long line_number_ = 0;
};

}  // namespace tarnfit::io
