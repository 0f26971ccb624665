// The result rows as text: a CSV table (RFC 4180, a header row first) or JSON
// Lines (one object a row), with the same fields. Numbers are written in the
// shortest form that reads back to the same value: single precision for the
// search's values, double precision for the refined ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/row.h"

namespace tarnfit::batch {

enum class Format { csv, json };

// The header row (CSV only; empty for JSON Lines), with its line end.
std::string header_text(Format format);

// One row with its line end. In CSV an empty value is an empty cell and a
// number that is not finite is "nan", "inf" or "-inf"; in JSON both are null.
std::string row_text(Format format, const std::vector<Field>& fields);

// Rows as row_text() writes them, into storage kept from one row to the next
// (a thread's own): in the steady state a row's text takes no allocation.
class RowWriter {
 public:
  explicit RowWriter(Format format);
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // The row's text with its line end into `text`, replacing what it held.
  void write(const ProfileResult& row, std::string& text);
  void write(const std::vector<Field>& fields, std::string& text);

 private:
  struct JsonStrings;
  void write_views(std::string& text);
  void append(const ValueView& value, std::string& text);

  Format format_;
  std::string flags_;
  std::vector<FieldView> fields_;
  std::unique_ptr<JsonStrings> json_;  // JSON Lines: the writer of the strings' escapes
};

// The shortest round-trip text of a number.
std::string number_text(float value);
std::string number_text(double value);

}  // namespace tarnfit::batch
