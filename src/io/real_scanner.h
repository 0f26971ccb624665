// One free-format real read a character at a time, in memory bounded by the
// digits that decide its single-precision value, however long the token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnfit::io {

class RealScanner {
 public:
  enum class Outcome { kValue, kNotANumber, kOutOfRange };

  // Takes the next character of the token.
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

  enum class Part { kStart, kSign, kInteger, kFraction, kExponentLetter, kExponentSign, kExponent, kBad };
  void digit(char c);
  // The value when one single-precision operation gives it exactly rounded.
  bool exact_in_one_operation(std::int64_t exponent, float& value) const;

  Part part_ = Part::kStart;
  bool negative_ = false;
  bool any_digit_ = false;
  std::string significant_;  // leading zeros left out, at most kKeptDigits
  bool dropped_nonzero_ = false;
  std::int64_t point_shift_ = 0;  // the decimal point's place relative to the start of significant_
  std::int64_t exponent_ = 0;     // saturates far beyond any value's range
  bool exponent_negative_ = false;
  bool exponent_digit_ = false;
  std::string head_;  // the first kShownChars + 1 characters
  std::uint64_t length_ = 0;
};

// Text as a message shows it: its first `shown` bytes, those outside printable
// ASCII as \xNN, and "..." after them when there are more (or `more` is set).
std::string printable_prefix(std::string_view text, std::size_t shown = 40, bool more = false);

// Parses one free-format real token (sign, digits, point, exponent letter E, e, D
// or d). Returns false when it is not such a number; sets `out_of_range` when it
// is one but lies beyond the range of single precision.
bool parse_real(std::string_view token, float& value, bool& out_of_range);

}  // namespace tarnfit::io
