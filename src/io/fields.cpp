#include "io/fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace tarnfit::io {
namespace {

// A finite non-negative value as 0.d1 d2 ... dn x 10^exp10, d1 != 0, no trailing
// zeros. The value zero has no digits.
struct Decimal {
  std::string digits;
  int exp10 = 0;
};

// Exact decimal expansion of a double's magnitude. A double is m * 2^e with
// m < 2^53; for e < 0 it equals m * 5^-e / 10^-e, so the expansion is the decimal
// integer m * 5^-e (or m * 2^e) with the point placed accordingly. The integer is
// held in base-10^9 limbs, least significant first.
Decimal exact_decimal(double magnitude) {
  Decimal result;
  if (magnitude == 0.0) return result;
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = 0;
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }

  constexpr std::uint64_t kBase = 1000000000;
  std::vector<std::uint64_t> limbs{mantissa % kBase, mantissa / kBase % kBase, mantissa / kBase / kBase};
  auto multiply = [&limbs](std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs) {
      const std::uint64_t product = limb * factor + carry;
      limb = product % kBase;
      carry = product / kBase;
    }
    while (carry != 0) {
      limbs.push_back(carry % kBase);
      carry /= kBase;
    }
  };
  int fraction_digits = 0;
  if (exponent >= 0) {
    for (int left = exponent; left > 0; left -= 30) multiply(std::uint64_t{1} << std::min(left, 30));
  } else {
    fraction_digits = -exponent;
    constexpr std::uint64_t kFive13 = 1220703125;  // 5^13
    int left = fraction_digits;
    for (; left >= 13; left -= 13) multiply(kFive13);
    std::uint64_t rest = 1;
    for (; left > 0; --left) rest *= 5;
    multiply(rest);
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();

  std::string text = std::to_string(limbs.back());
  for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it) {
    const std::string part = std::to_string(*it);
    text.append(9 - part.size(), '0');
    text += part;
  }
  result.exp10 = static_cast<int>(text.size()) - fraction_digits;
  const auto last = text.find_last_not_of('0');
  text.erase(last + 1);
  result.digits = std::move(text);
  return result;
}

// Keep `keep` significant digits, a half rounding away from zero. Only the first
// dropped digit decides, since the expansion is exact.
void round_to(Decimal& value, int keep) {
  const int length = static_cast<int>(value.digits.size());
  if (keep >= length) return;
  if (keep < 0) {
    value = Decimal{};
    return;
  }
  const bool up = value.digits[static_cast<std::size_t>(keep)] >= '5';
  value.digits.erase(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && value.digits[static_cast<std::size_t>(i)] == '9') {
      value.digits.erase(static_cast<std::size_t>(i));
      --i;
    }
    if (i < 0) {
      value.digits = "1";
      ++value.exp10;
    } else {
      ++value.digits[static_cast<std::size_t>(i)];
    }
  }
  const auto last = value.digits.find_last_not_of('0');
  value.digits.erase(last == std::string::npos ? 0 : last + 1);
  if (value.digits.empty()) value.exp10 = 0;
}

// Digit at decimal position `index` (0 = d1) of a rounded value, 0 beyond its digits.
char digit_at(const Decimal& value, int index) {
  if (index < 0 || index >= static_cast<int>(value.digits.size())) return '0';
  return value.digits[static_cast<std::size_t>(index)];
}

void append_padded(std::string& out, const std::string& text, int w) {
  if (static_cast<int>(text.size()) > w) {
    out.append(static_cast<std::size_t>(std::max(w, 0)), '*');
    return;
  }
  out.append(static_cast<std::size_t>(w) - text.size(), ' ');
  out += text;
}

// "Inf", "-Inf" or "NaN" for a value that is not finite, right-aligned.
bool append_special(std::string& out, double value, int w) {
  if (std::isnan(value)) {
    append_padded(out, "NaN", w);
  } else if (std::isinf(value)) {
    append_padded(out, value < 0 ? "-Inf" : "Inf", w);
  } else {
    return false;
  }
  return true;
}

// Fixed-point text of an already rounded decimal with d decimals. The leading
// "0" of a value below 1 is written only when the field has room for it.
std::string fixed_text(const Decimal& value, bool negative, int w, int d) {
  std::string integer_part;
  for (int i = 0; i < value.exp10; ++i) integer_part += digit_at(value, i);
  std::string text = negative ? "-" : "";
  const std::size_t bare = text.size() + integer_part.size() + 1 + static_cast<std::size_t>(d);
  if (integer_part.empty() && static_cast<int>(bare) < w) integer_part = "0";
  text += integer_part;
  text += '.';
  for (int i = 0; i < d; ++i) text += digit_at(value, value.exp10 + i);
  return text;
}

// The fixed field of a float, rendered without its exact expansion where that
// gives the same text: for |v| below 10^(9 - d) the field shows no more than the
// float's 9 digits, so it is |v| rounded to d decimals, a half away from zero.
// With d <= 9, |v| 10^d (24 bits times the 21 bits of 5^9, below 2^30) is exact
// in double precision, and so is adding 1/2 to it (at most 23 bits after the
// point); the whole part of that sum is the rounding. Returns false, writing
// nothing, for any other value.
inline constexpr int kFastFixedMostDecimals = 9;
constexpr std::array<double, 10> kPowersOfTen = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

bool append_fixed_fast(std::string& out, float value, int w, int d) {
  if (d < 0 || d > kFastFixedMostDecimals) return false;
  const double magnitude = std::fabs(static_cast<double>(value));
  if (!(magnitude < kPowersOfTen[static_cast<std::size_t>(kFloatDigits - d)])) return false;  // NaN too
  auto digits = static_cast<std::uint64_t>(magnitude * kPowersOfTen[static_cast<std::size_t>(d)] + 0.5);
  // Sign, integer digits, point and d decimals, built from the right.
  std::array<char, 1 + kFloatDigits + 1 + kFastFixedMostDecimals> text{};
  std::size_t first = text.size();
  for (int i = 0; i < d; ++i, digits /= 10) text[--first] = static_cast<char>('0' + digits % 10);
  text[--first] = '.';
  for (; digits != 0; digits /= 10) text[--first] = static_cast<char>('0' + digits % 10);
  const bool negative = std::signbit(value);
  // The "0" of a value below 1 only when the field has room for it.
  if (first == text.size() - 1 - static_cast<std::size_t>(d) && (negative ? 1 : 0) + 1 + d < w) {
    text[--first] = '0';
  }
  if (negative) text[--first] = '-';
  const std::size_t length = text.size() - first;
  if (static_cast<int>(length) > w) {
    out.append(static_cast<std::size_t>(std::max(w, 0)), '*');
  } else {
    out.append(static_cast<std::size_t>(w) - length, ' ');
    out.append(text.data() + first, length);
  }
  return true;
}

void render_fixed(std::string& out, double value, int digit_limit, int w, int d) {
  if (append_special(out, value, w)) return;
  Decimal decimal = exact_decimal(std::fabs(value));
  if (!decimal.digits.empty()) round_to(decimal, std::min(decimal.exp10 + d, digit_limit));
  append_padded(out, fixed_text(decimal, std::signbit(value), w, d), w);
}

std::string exponent_text(const Decimal& value, bool negative, int w, int d, char letter) {
  const int e = value.digits.empty() ? 0 : value.exp10;
  const int magnitude = e < 0 ? -e : e;
  if (magnitude > 999) return {};  // no exponent form: the caller fills asterisks
  std::string exponent_part;
  if (magnitude < 100) {
    exponent_part += letter;
    exponent_part += e < 0 ? '-' : '+';
    exponent_part += static_cast<char>('0' + magnitude / 10);
    exponent_part += static_cast<char>('0' + magnitude % 10);
  } else {
    exponent_part += e < 0 ? '-' : '+';
    exponent_part += std::to_string(magnitude);
  }
  std::string text = negative ? "-" : "";
  const std::size_t bare = text.size() + 1 + static_cast<std::size_t>(d) + exponent_part.size();
  if (static_cast<int>(bare) < w) text += '0';
  text += '.';
  for (int i = 0; i < d; ++i) text += digit_at(value, i);
  return text + exponent_part;
}

void append_exponent_text(std::string& out, const std::string& text, int w) {
  if (text.empty()) {
    out.append(static_cast<std::size_t>(std::max(w, 0)), '*');
  } else {
    append_padded(out, text, w);
  }
}

void render_exponent(std::string& out, double value, int digit_limit, int w, int d, char letter) {
  if (append_special(out, value, w)) return;
  Decimal decimal = exact_decimal(std::fabs(value));
  round_to(decimal, std::min(d, digit_limit));
  append_exponent_text(out, exponent_text(decimal, std::signbit(value), w, d, letter), w);
}

// The fixed form of a general field: w - 4 columns and 4 blanks, or w asterisks
// when the value does not fit.
void append_general_fixed(std::string& out, const std::string& text, int w) {
  if (static_cast<int>(text.size()) > w - 4) {
    out.append(static_cast<std::size_t>(std::max(w, 0)), '*');
    return;
  }
  append_padded(out, text, w - 4);
  out.append(4, ' ');
}

void render_general(std::string& out, double value, int digit_limit, int w, int d) {
  if (append_special(out, value, w)) return;
  Decimal decimal = exact_decimal(std::fabs(value));
  const bool negative = std::signbit(value);
  if (decimal.digits.empty()) {
    append_general_fixed(out, fixed_text(decimal, negative, w - 4, d - 1), w);
    return;
  }
  round_to(decimal, std::min(d, digit_limit));
  // 0.1 <= m < 10^d for the rounded value m = 0.d1.. x 10^exp10.
  if (decimal.exp10 >= 0 && decimal.exp10 <= d) {
    const int before_point = decimal.exp10;
    append_general_fixed(out, fixed_text(decimal, negative, w - 4, d - before_point), w);
  } else {
    append_exponent_text(out, exponent_text(decimal, negative, w, d, 'E'), w);
  }
}

}  // namespace

void append_integer(std::string& out, std::int64_t value, int w) { append_padded(out, std::to_string(value), w); }

void append_fixed(std::string& out, float value, int w, int d) {
  if (!append_fixed_fast(out, value, w, d)) render_fixed(out, value, kFloatDigits, w, d);
}

void append_fixed_exact(std::string& out, float value, int w, int d) { render_fixed(out, value, kFloatDigits, w, d); }

void append_exponent(std::string& out, float value, int w, int d, char letter) {
  render_exponent(out, value, kFloatDigits, w, d, letter);
}
void append_exponent(std::string& out, double value, int w, int d, char letter) {
  render_exponent(out, value, kDoubleDigits, w, d, letter);
}

void append_general(std::string& out, double value, int w, int d) { render_general(out, value, kDoubleDigits, w, d); }

void append_chars(std::string& out, std::string_view text, int w) {
  const auto width = static_cast<std::size_t>(std::max(w, 0));
  if (text.size() >= width) {
    out += text.substr(0, width);
  } else {
    out.append(width - text.size(), ' ');
    out += text;
  }
}

}  // namespace tarnfit::io
