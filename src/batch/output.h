// The result rows as text: a CSV table (RFC 4180, a header row first) or JSON
// Lines (one object a row), with the same fields. Numbers are written in the
// shortest form that reads back to the same value: single precision for the
// search's values, double precision for the refined ones.
#pragma once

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

// The shortest round-trip text of a number.
std::string number_text(float value);
std::string number_text(double value);

}  // namespace tarnfit::batch
