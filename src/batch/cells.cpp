#include "batch/cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tarnfit::batch {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

Cell parse_cell(std::string_view text, char separator, double& value) {
  text = trim(text);
  std::string comma_fixed;
  if (separator == ';' && text.find(',') != std::string_view::npos && text.find('.') == std::string_view::npos) {
    comma_fixed = std::string(text);
    std::replace(comma_fixed.begin(), comma_fixed.end(), ',', '.');
    text = comma_fixed;
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return Cell::no_data;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return Cell::no_data;
  if (error == std::errc::result_out_of_range) {
    // Beyond the range, or so small that it reads as 0 or a subnormal number.
    value = std::strtod(std::string(text).c_str(), nullptr);
    return std::isinf(value) ? Cell::out_of_range : Cell::number;
  }
  if (error != std::errc{} || !std::isfinite(value)) return Cell::no_data;
  return Cell::number;
}

}  // namespace tarnfit::batch
