#include "plot/rounding.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace tarnfit::plot {
namespace {

// The exact decimal expansion of |value|: its digits, the whole part first.
struct ExactDecimal {
  bool negative = false;
  std::string digits;
  int whole = 0;  // digits of the whole part
};

ExactDecimal exact_decimal(double value) {
  // 1074 decimals hold every double's expansion exactly; the whole part of the
  // largest has 309 digits.
  std::array<char, 1400> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::fixed, 1074);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t point = text.find('.');
  ExactDecimal exact;
  exact.negative = std::signbit(value);
  exact.digits = std::string(text.substr(0, point)) + std::string(text.substr(point + 1));
  exact.whole = static_cast<int>(point);
  return exact;
}

// The power of ten of the leading digit; the value must not be zero.
int leading_power(const ExactDecimal& exact) {
  return exact.whole - 1 - static_cast<int>(exact.digits.find_first_not_of('0'));
}

// |value| rounded to `decimals` as a whole number of units of 10^-decimals,
// without leading zeros ("0" for none). The digit after the last kept decides
// alone: the expansion is exact, so 5 or more is at least a half.
std::string rounded_units(const ExactDecimal& exact, int decimals) {
  const int keep = exact.whole + decimals;
  if (keep < 0) return "0";
  const auto kept = static_cast<std::size_t>(keep);
  std::string units = exact.digits.substr(0, kept);
  if (kept < exact.digits.size() && exact.digits[kept] >= '5') {
    std::size_t i = units.size();
    while (i > 0 && units[i - 1] == '9') units[--i] = '0';
    if (i == 0) {
      units.insert(units.begin(), '1');
    } else {
      ++units[i - 1];
    }
  }
  const std::size_t first = units.find_first_not_of('0');
  return first == std::string::npos ? "0" : units.substr(first);
}

std::string units_text(const std::string& units, int decimals, bool negative) {
  std::string text = units;
  if (decimals > 0) {
    const auto d = static_cast<std::size_t>(decimals);
    if (text.size() <= d) text.insert(0, d + 1 - text.size(), '0');
    text.insert(text.size() - d, ".");
  } else if (units != "0") {
    text.append(static_cast<std::size_t>(-decimals), '0');
  }
  return negative && units != "0" ? "-" + text : text;
}

std::string not_finite_text(double value) {
  if (std::isnan(value)) return "nan";
  return value > 0 ? "inf" : "-inf";
}

}  // namespace

std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return not_finite_text(value);
  const ExactDecimal exact = exact_decimal(value);
  return units_text(rounded_units(exact, decimals), decimals, exact.negative);
}

std::string significant_text(double value, int digits) {
  if (!std::isfinite(value)) return not_finite_text(value);
  if (value == 0.0) return "0";
  const ExactDecimal exact = exact_decimal(value);
  int decimals = std::max(0, digits - 1 - leading_power(exact));
  // 9.996 at three digits is 10.0: one decimal fewer keeps three.
  if (decimals > 0 && static_cast<int>(rounded_units(exact, decimals).size()) > digits) --decimals;
  return units_text(rounded_units(exact, decimals), decimals, exact.negative);
}

std::string compact_text(double value, int digits) {
  if (!std::isfinite(value) || value == 0.0) return significant_text(value, digits);
  const ExactDecimal exact = exact_decimal(value);
  int power = leading_power(exact);
  if (power >= -3 && power < 6) return significant_text(value, digits);
  std::string units = rounded_units(exact, digits - 1 - power);
  if (static_cast<int>(units.size()) > digits) {  // 9.996e-5 rounds to 1.00e-4
    ++power;
    units = rounded_units(exact, digits - 1 - power);
  }
  std::string text = units.substr(0, 1);
  if (units.size() > 1) text += "." + units.substr(1);
  return (exact.negative ? "-" : "") + text + "e" + std::to_string(power);
}

std::optional<int> uncertainty_decimals(std::optional<double> uncertainty) {
  if (!uncertainty || !std::isfinite(*uncertainty) || !(*uncertainty > 0.0)) return std::nullopt;
  const ExactDecimal exact = exact_decimal(*uncertainty);
  int decimals = 1 - leading_power(exact);
  // 0.0996 rounds to 0.100, three digits: at the next decade it is 0.10.
  if (rounded_units(exact, decimals).size() > 2) --decimals;
  return decimals;
}

std::string with_uncertainty(double value, std::optional<double> uncertainty) {
  const std::optional<int> decimals = uncertainty_decimals(uncertainty);
  if (!decimals) return significant_text(value, 4);
  return fixed_text(value, *decimals) + " \xC2\xB1 " + fixed_text(*uncertainty, *decimals);
}

}  // namespace tarnfit::plot
