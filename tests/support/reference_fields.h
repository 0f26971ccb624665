// A second field renderer, used only to check the real one. It is deliberately
// plain and slow: the binary value is held as an exact fraction N / 2^s of big
// integers, and each rounding is one exact division, floor(x / 10^r + 1/2). It
// shares no code with src/io/fields.cpp and uses no printf-style conversion.
//
// Every function returns exactly w characters. `digit_limit` is 9 for a float
// and 16 for a double (a float is passed widened to double, which is exact).
#pragma once

#include <cstdint>
#include <string>

namespace tarnfit::testing::reference {

std::string integer_field(std::int64_t value, int w);
std::string fixed_field(double value, int digit_limit, int w, int d);
std::string exponent_field(double value, int digit_limit, int w, int d, char letter);
std::string general_field(double value, int digit_limit, int w, int d);

// The exact decimal expansion of |value| (finite): its significant digits, no
// trailing zeros, and e with |value| = 0.digits x 10^e. Zero gives "" and 0.
struct ExactDecimal {
  std::string digits;
  int e = 0;
};
ExactDecimal exact_decimal(double value);

}  // namespace tarnfit::testing::reference
