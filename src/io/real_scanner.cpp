#include "io/real_scanner.h"

#include <array>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnfit::io {

// The most digits, and the greatest power of ten, that single precision holds
// exactly: 10^7 < 2^24, and 10^10 = 2^10 5^10 with 5^10 < 2^24.
constexpr std::size_t kExactDigits = 7;
constexpr int kExactPowerOfTen = 10;

// Single-precision operations round to single precision, not to a wider type.
static_assert(FLT_EVAL_METHOD == 0);

bool RealScanner::exact_in_one_operation(std::int64_t exponent, float& value) const {
  // DIGITS times 10^k, k = exponent - the number of digits: when DIGITS and 10^|k|
  // are both floats exactly, one single-precision multiplication or division
  // rounds the exact value correctly, as strtof does.
  if (significant_count_ > kExactDigits || dropped_nonzero_) return false;
  const std::int64_t k = exponent - static_cast<std::int64_t>(significant_count_);
  if (k > kExactPowerOfTen || k < -kExactPowerOfTen) return false;
  static constexpr std::array<float, kExactPowerOfTen + 1> kPowersOfTen = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                                           1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  std::int32_t digits = 0;
  for (const char c : significant()) digits = digits * 10 + (c - '0');
  const float whole = static_cast<float>(digits);
  const float magnitude =
      k >= 0 ? whole * kPowersOfTen[static_cast<std::size_t>(k)] : whole / kPowersOfTen[static_cast<std::size_t>(-k)];
  value = negative_ ? -magnitude : magnitude;
  return true;
}

RealScanner::Outcome RealScanner::finish(float& value) const {
  const bool complete = any_digit_ && (part_ == Part::kInteger || part_ == Part::kFraction ||
                                       (part_ == Part::kExponent && exponent_digit_));
  if (!complete) return Outcome::kNotANumber;
  if (significant_count_ == 0) {
    value = negative_ ? -0.0f : 0.0f;
    return Outcome::kValue;
  }
  // 0.DIGITS times 10 to the point's shift plus the exponent; one sticky digit
  // stands for the nonzero digits left out.
  std::int64_t exponent = point_shift_ + (exponent_negative_ ? -exponent_ : exponent_);
  if (exponent > kExponentCap) exponent = kExponentCap;
  if (exponent < -kExponentCap) exponent = -kExponentCap;
  if (exact_in_one_operation(exponent, value)) return Outcome::kValue;
  std::string text = negative_ ? "-0." : "0.";
  text += significant();
  if (dropped_nonzero_) text += '1';
  text += 'e';
  text += std::to_string(exponent);
  // std::from_chars rounds correctly to single precision, as strtof does, and
  // is the faster; it declines a value beyond the range of single precision,
  // which strtof then reads. strtof (the C locale is in force: the program
  // never changes it) tells an overflow, refused, from an underflow, which
  // keeps the subnormal or zero value that strtof gives.
  float read = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  if (error == std::errc{} && end == text.data() + text.size()) {
    value = read;
    return Outcome::kValue;
  }
  errno = 0;
  const float parsed = std::strtof(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(parsed)) return Outcome::kOutOfRange;
  value = parsed;
  return Outcome::kValue;
}

std::string printable_prefix(std::string_view text, std::size_t shown, bool more) {
  std::string result;
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      result += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      result += "\\x";
      result += kHex[c >> 4];
      result += kHex[c & 0xF];
    }
  }
  if (more || text.size() > shown) result += "...";
  return result;
}

std::string RealScanner::shown() const {
  return printable_prefix(std::string_view(head_.data(), std::min(head_count_, kShownChars)), kShownChars,
                          length_ > kShownChars);
}

bool parse_real(std::string_view token, float& value, bool& out_of_range) {
  RealScanner scanner;
  for (const char c : token) scanner.add(c);
  float parsed = 0.0f;
  const RealScanner::Outcome outcome = scanner.finish(parsed);
  out_of_range = outcome == RealScanner::Outcome::kOutOfRange;
  if (outcome == RealScanner::Outcome::kValue) value = parsed;
  return outcome != RealScanner::Outcome::kNotANumber;
}

}  // namespace tarnfit::io
