// Reading a free-format real takes std::from_chars where it can; the value must
// be strtof's, bit for bit, for every notation and at the edges of rounding and
// of the range.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "io/files.h"

namespace tarnfit::io {
namespace {

// The token as strtof reads it: D and d exponents as e.
void expect_strtof_value(const std::string& token) {
  std::string text = token;
  for (char& c : text) {
    if (c == 'D' || c == 'd') c = 'e';
  }
  errno = 0;
  const float expected = std::strtof(text.c_str(), nullptr);
  const bool overflow = errno == ERANGE && std::isinf(expected);
  float value = 12.5f;
  bool out_of_range = false;
  ASSERT_TRUE(parse_real(token, value, out_of_range)) << token;
  ASSERT_EQ(out_of_range, overflow) << token;
  if (!overflow) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(expected)) << token;
  }
}

std::string printed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits, value);
  return text;
}

TEST(ParseReal, GivesStrtofsValueAtRoundingMidpointsAndRangeEdges) {
  std::mt19937 random(23);
  std::vector<std::string> tokens;
  for (int i = 0; i < 100000; ++i) {
    // A float of any exponent, its neighbour and the midpoint between them, and
    // values just beside the midpoint.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x7F800000u));
    const float next = std::nextafter(value, INFINITY);
    const double midpoint = (static_cast<double>(value) + static_cast<double>(next)) / 2.0;
    tokens.push_back(printed(static_cast<double>(value), 8));
    tokens.push_back(printed(midpoint, 40));
    tokens.push_back(printed(std::nextafter(midpoint, 0.0), 25));
    tokens.push_back(printed(std::nextafter(midpoint, INFINITY), 25));
  }
  for (const char* edge : {"3.4028235e38", "3.40282357e38", "3.4028236e38", "1e39", "1.17549435e-38", "1e-45",
                           "7.006492321624085e-46", "7.006492321624086e-46", "1e-46", "0", "0e999999", "1e-999999",
                           "1e999999", "00000000000000000000000000001.5", ".0000000000000000000000001"}) {
    tokens.push_back(edge);
    tokens.push_back(std::string("-") + edge);
    tokens.push_back(std::string("+") + edge);
  }
  for (const std::string& token : tokens) expect_strtof_value(token);
}

TEST(ParseReal, GivesStrtofsValueForEveryNotation) {
  std::mt19937 random(29);
  const char* const signs[] = {"", "+", "-"};
  const char* const letters[] = {"e", "E", "d", "D"};
  for (int i = 0; i < 100000; ++i) {
    // digits, a point somewhere in them or none, an exponent or none.
    std::string digits;
    const int count = 1 + static_cast<int>(random() % 25);
    for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + random() % 10);
    std::string token = signs[random() % 3];
    const auto point = random() % (digits.size() + 2);
    if (point <= digits.size()) digits.insert(point, ".");
    token += digits;
    if (random() % 2 == 0) {
      token += letters[random() % 4];
      token += signs[random() % 3];
      token += std::to_string(random() % (count > 10 ? 75 : 50));
    }
    expect_strtof_value(token);
  }
}

// Up to seven significant digits times a power of ten up to 10^10 either way
// take one single-precision operation: its rounding must be strtof's, for
// every such value and just beyond the limits of the shortcut.
TEST(ParseReal, GivesStrtofsValueForShortDecimals) {
  std::mt19937 random(31);
  for (int i = 0; i < 200000; ++i) {
    const int count = 1 + static_cast<int>(random() % 8);  // 1 to 8 significant digits
    std::string digits = std::to_string(1 + random() % 9);
    for (int k = 1; k < count; ++k) digits += static_cast<char>('0' + random() % 10);
    const int power = static_cast<int>(random() % 27) - 13;  // 10^-13 to 10^13 in all
    std::string token = random() % 4 == 0 ? "-" : "";
    switch (random() % 3) {
      case 0:  // an exponent
        token += digits + "e" + std::to_string(power);
        break;
      case 1: {  // a point among or before the digits, with zeros where needed
        const int point = static_cast<int>(digits.size()) + power;
        if (point <= 0) {
          token += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
          token += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".";
        } else {
          token +=
              digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        }
        break;
      }
      default:  // trailing zeros of the fraction and an exponent
        token += digits.substr(0, 1) + "." + digits.substr(1) + "000D" + std::to_string(power + count - 1);
    }
    expect_strtof_value(token);
  }
  for (const char* token : {"9999999e10", "9999999e-10", "1e10", "1e-10", "16777216", "16777217", "0.1", "2.5e-3",
                            "1999.999", "1234.567", "-0.000", "3.4028235e38"}) {
    expect_strtof_value(token);
  }
}

}  // namespace
}  // namespace tarnfit::io
