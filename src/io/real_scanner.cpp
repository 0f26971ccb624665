#include "io/real_scanner.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarnfit::io {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Far beyond the decimal exponents of any float (about -45 to 39), and far
// from overflowing when the point's shift is added.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

}  // namespace

void RealScanner::digit(char c) {
  any_digit_ = true;
  const bool in_fraction = part_ == Part::kFraction;
  if (significant_.empty() && c == '0') {
    // A leading zero: only its place counts.
    if (in_fraction) --point_shift_;
    return;
  }
  if (!in_fraction) ++point_shift_;
  if (significant_.size() < kKeptDigits) {
    significant_ += c;
  } else if (c != '0') {
    dropped_nonzero_ = true;
  }
}

void RealScanner::add(char c) {
  if (head_.size() <= kShownChars) head_ += c;
  ++length_;
  switch (part_) {
    case Part::kStart:
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        part_ = Part::kSign;
        return;
      }
      [[fallthrough]];
    case Part::kSign:
    case Part::kInteger:
      if (is_digit(c)) {
        part_ = Part::kInteger;
        digit(c);
      } else if (c == '.') {
        part_ = Part::kFraction;
      } else if (any_digit_ && (c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
        part_ = Part::kExponentLetter;
      } else {
        part_ = Part::kBad;
      }
      return;
    case Part::kFraction:
      if (is_digit(c)) {
        digit(c);
      } else if (any_digit_ && (c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
        part_ = Part::kExponentLetter;
      } else {
        part_ = Part::kBad;
      }
      return;
    case Part::kExponentLetter:
      if (c == '+' || c == '-') {
        exponent_negative_ = c == '-';
        part_ = Part::kExponentSign;
        return;
      }
      [[fallthrough]];
    case Part::kExponentSign:
    case Part::kExponent:
      if (is_digit(c)) {
        part_ = Part::kExponent;
        exponent_digit_ = true;
        if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + (c - '0');
      } else {
        part_ = Part::kBad;
      }
      return;
    case Part::kBad: return;
  }
}

RealScanner::Outcome RealScanner::finish(float& value) const {
  const bool complete = any_digit_ && (part_ == Part::kInteger || part_ == Part::kFraction ||
                                       (part_ == Part::kExponent && exponent_digit_));
  if (!complete) return Outcome::kNotANumber;
  if (significant_.empty()) {
    value = negative_ ? -0.0f : 0.0f;
    return Outcome::kValue;
  }
  // 0.DIGITS times 10 to the point's shift plus the exponent; one sticky digit
  // stands for the nonzero digits left out.
  std::int64_t exponent = point_shift_ + (exponent_negative_ ? -exponent_ : exponent_);
  if (exponent > kExponentCap) exponent = kExponentCap;
  if (exponent < -kExponentCap) exponent = -kExponentCap;
  std::string text = negative_ ? "-0." : "0.";
  text += significant_;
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
  return printable_prefix(std::string_view(head_).substr(0, kShownChars), kShownChars, length_ > kShownChars);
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
