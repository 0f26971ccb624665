// The one reader of a decimal number given by a user of the profile programs:
// options (--base, the coordinates and lengths of tarnfit-profile) and the
// cells of a profile export alike; and the one form of the numbers that they
// write.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace tarnfit::profiles {

enum class NumberRead {
  number,        // a finite number (one too small for double precision is read as 0 or a subnormal)
  not_a_number,  // empty, a word, a second sign ("+-5"), text after the number, "inf" or "nan"
  out_of_range,  // a decimal number beyond the range of double precision
};

// Reads `text` whole as a decimal number: one optional sign ("+" or "-"),
// digits with an optional point, an optional exponent. Blanks are not part of
// a number (the callers take them off where they allow them).
NumberRead read_number(std::string_view text, double& value);

// Appends the shortest text that reads back as `value` (a double or a float,
// at its own precision).
template <typename Number>
void append_shortest(std::string& text, Number value) {
  char buffer[32];  // the longest is 24 characters ("-2.2250738585072014e-308")
  text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

template <typename Number>
std::string shortest_text(Number value) {
  std::string text;
  append_shortest(text, value);
  return text;
}

}  // namespace tarnfit::profiles
