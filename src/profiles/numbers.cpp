#include "profiles/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tarnfit::profiles {

NumberRead read_number(std::string_view text, double& value) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes a "-" of its own, never a "+": after a "+" no sign.
  if (digits.empty() || (digits.size() < text.size() && digits.front() == '-')) return NumberRead::not_a_number;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) return NumberRead::not_a_number;
  if (error == std::errc::result_out_of_range) {
    // Beyond the range, or so small that it reads as 0 or a subnormal number.
    value = std::strtod(std::string(digits).c_str(), nullptr);
    return std::isinf(value) ? NumberRead::out_of_range : NumberRead::number;
  }
  if (error != std::errc{} || !std::isfinite(value)) return NumberRead::not_a_number;
  return NumberRead::number;
}

}  // namespace tarnfit::profiles
