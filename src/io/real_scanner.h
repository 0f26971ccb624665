// One free-format real read a character at a time, in memory bounded by the
// digits that decide its single-precision value, however long the token.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnfit::io {

class RealScanner {
 public:
  enum class Outcome { kValue, kNotANumber, kOutOfRange };

  // Takes the next character of the token (inline: it is called for every
  // character of the input's numbers).
  void add(char c);
  // The token's value: kValue with `value` set, or why it has none.
  Outcome finish(float& value) const;
  // The token as a message shows it: its first 40 characters, bytes outside
  // printable ASCII as \xNN, "..." after them when there were more.
  std::string shown() const;
  bool empty() const { return length_ == 0; }

 private:
  // Enough significant digits to round every decimal correctly to single
  // precision: the exact midpoints between two floats have at most 113 of them
  // (subnormal ones), so digits after these can only tip the rounding by being
  // nonzero, which one sticky digit keeps.
  static constexpr std::size_t kKeptDigits = 200;
  static constexpr std::size_t kShownChars = 40;
  // Far beyond the decimal exponents of any float (about -45 to 39), and far
  // from overflowing when the point's shift is added.
  static constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

  enum class Part { kStart, kSign, kInteger, kFraction, kExponentLetter, kExponentSign, kExponent, kBad };
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  void digit(char c);
  // The value when one single-precision operation gives it exactly rounded.
  bool exact_in_one_operation(std::int64_t exponent, float& value) const;
  std::string_view significant() const { return {significant_.data(), significant_count_}; }

  Part part_ = Part::kStart;
  bool negative_ = false;
  bool any_digit_ = false;
  std::array<char, kKeptDigits> significant_;  // leading zeros left out
  std::size_t significant_count_ = 0;
  bool dropped_nonzero_ = false;
  std::int64_t point_shift_ = 0;  // the decimal point's place relative to the start of significant_
  std::int64_t exponent_ = 0;     // saturates far beyond any value's range
  bool exponent_negative_ = false;
  bool exponent_digit_ = false;
  std::array<char, kShownChars + 1> head_;  // the first characters
  std::size_t head_count_ = 0;
  std::uint64_t length_ = 0;
};

inline void RealScanner::digit(char c) {
  any_digit_ = true;
  const bool in_fraction = part_ == Part::kFraction;
  if (significant_count_ == 0 && c == '0') {
    // A leading zero: only its place counts.
    if (in_fraction) --point_shift_;
    return;
  }
  if (!in_fraction) ++point_shift_;
  if (significant_count_ < kKeptDigits) {
    significant_[significant_count_++] = c;
  } else if (c != '0') {
    dropped_nonzero_ = true;
  }
}

inline void RealScanner::add(char c) {
  if (head_count_ < head_.size()) head_[head_count_++] = c;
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

// Text as a message shows it: its first `shown` bytes, those outside printable
// ASCII as \xNN, and "..." after them when there are more (or `more` is set).
std::string printable_prefix(std::string_view text, std::size_t shown = 40, bool more = false);

// Parses one free-format real token (sign, digits, point, exponent letter E, e, D
// or d). Returns false when it is not such a number; sets `out_of_range` when it
// is one but lies beyond the range of single precision.
bool parse_real(std::string_view token, float& value, bool& out_of_range);

}  // namespace tarnfit::io
