// The free-format real read a character at a time keeps only the digits that
// decide the value, so it must round every token exactly as the whole token
// would be rounded, however many digits follow.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/real_scanner.h"

namespace tarnfit::io {
namespace {

// The whole token rounded by the C library, the reference.
float whole_token_value(const std::string& token) {
  std::string text = token;
  for (char& c : text) c = (c == 'D' || c == 'd') ? 'e' : c;
  return std::strtof(text.c_str(), nullptr);
}

TEST(RealScanner, LongTokensRoundAsTheWholeTokenDoes) {
  const std::string zeros(500, '0');
  // 1 + 2^-24, the midpoint between 1 and the next float, exactly.
  const std::string midpoint = "1.000000059604644775390625";
  // (2^-149 + 2^-150) / 2... the midpoint between the two smallest subnormals.
  const std::string subnormal_midpoint =
      "2.1019476964872256063855943749348741969203929128147736576356024258877564061056338676208e-45";
  const std::vector<std::string> tokens = {
      midpoint,                                    // a tie: to even, 1
      midpoint + zeros,                            // still a tie
      midpoint + zeros + "1",                      // just above: up
      "0." + zeros + "1e501",                      // 1 after 500 leading zeros of the fraction
      "-" + zeros + "42.5",                        // leading zeros of the integer part
      "1" + zeros + "e-500",                       // 1, written with 500 zeros and an exponent
      "0.99999997" + std::string(300, '0') + "1",  // a digit far out decides nothing here
      "0.999999970198" + std::string(300, '9'),    // near the midpoint below 1
      subnormal_midpoint,
      subnormal_midpoint + zeros + "1",
      "3.4028235677973366e38",  // below the midpoint to 2^128
      std::string(38, '3') + "." + zeros,
      "-.5D-3",
      "+7.",
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token.substr(0, 60));
    float value = 12.5f;
    bool out_of_range = true;
    ASSERT_TRUE(parse_real(token, value, out_of_range));
    EXPECT_FALSE(out_of_range);
    const float expected = whole_token_value(token);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(std::signbit(value), std::signbit(expected));
  }
}

TEST(RealScanner, ExponentsAndDigitsBeyondAnyRange) {
  const struct {
    std::string token;
    bool out_of_range;
    float value;
  } cases[] = {
      {"1e99999999999999999999999999", true, 0.0f},
      {"1e-99999999999999999999999999", false, 0.0f},
      {"-0.0e99999999999999999999", false, -0.0f},
      {std::string(100000, '9'), true, 0.0f},
      {"0." + std::string(100000, '0') + "1", false, 0.0f},
      {std::string(100000, '0') + "1e-99999", false, 0.0f},
      {"1" + std::string(100000, '0') + "e-100000", false, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 40));
    float value = 12.5f;
    bool out_of_range = false;
    ASSERT_TRUE(parse_real(c.token, value, out_of_range));
    EXPECT_EQ(out_of_range, c.out_of_range);
    if (!c.out_of_range) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
  }
}

TEST(RealScanner, NotationsThatAreNotNumbersAndHowATokenIsShown) {
  const std::string byte_order_mark = "\xef\xbb\xbf";
  const std::vector<std::string> tokens = {
      "",      "+",   "-",     ".",   "-.",  "e5",    ".e5", "5e",  "5e+", "5e+-1",
      "1.2.3", "--1", "1e5.0", "nan", "inf", "0x1p3", "1,5", "1 5", "5d+", byte_order_mark + "1"};
  for (const std::string& token : tokens) {
    float value = 12.5f;
    bool out_of_range = false;
    EXPECT_FALSE(parse_real(token, value, out_of_range)) << token;
    EXPECT_EQ(value, 12.5f) << token;
  }
  RealScanner scanner;
  for (const char c : std::string("1\x01\xff") + std::string(50, '7')) scanner.add(c);
  EXPECT_EQ(scanner.shown(), "1\\x01\\xFF" + std::string(37, '7') + "...");
  RealScanner exactly_forty;
  for (const char c : std::string(40, '5')) exactly_forty.add(c);
  EXPECT_EQ(exactly_forty.shown(), std::string(40, '5'));
}

}  // namespace
}  // namespace tarnfit::io
