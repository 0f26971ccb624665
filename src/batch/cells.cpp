/*
 * Reads one cell as a number or says why there is none: parse_cell trims the text, then leaves the
 * reading to profiles::read_number.
 */
#include "batch/cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "profiles/numbers.h"

namespace tarnfit::batch {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

Cell parse_cell(std::string_view text, char separator, double& value) {
  text = trim(text);
  // Declared outside the if because text becomes a view of it and read_number still needs it. With
  // ";", "3,25" becomes "3.25"; "1.234,5" has a point too and stays unchanged.
  std::string comma_fixed;
  if (separator == ';' && text.find(',') != std::string_view::npos && text.find('.') == std::string_view::npos) {
    comma_fixed = std::string(text);
    std::replace(comma_fixed.begin(), comma_fixed.end(), ',', '.');
    text = comma_fixed;
  }
  switch (profiles::read_number(text, value)) {
    case profiles::NumberRead::number: return Cell::number;
    case profiles::NumberRead::out_of_range: return Cell::out_of_range;
    case profiles::NumberRead::not_a_number: break;
  }
  return Cell::no_data;
}

}  // namespace tarnfit::batch
