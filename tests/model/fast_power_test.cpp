#include "model/fast_power.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "model/fcn.h"

namespace tarnfit::model::fast {
namespace {

TEST(FastPower, Exp2NearIsWithinItsBound) {
  const auto& table = exp2_table();
  std::mt19937_64 random(7);
  // Over the whole range that the table's exponent arithmetic is made for.
  std::uniform_real_distribution<double> exponent(-1000.0, 1000.0);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double t = i < 2000 ? -130.0 + i * (260.0 / 2000.0) : exponent(random);
    const long double exact = std::exp2(static_cast<long double>(t));
    const long double error = std::fabs((static_cast<long double>(exp2_near(256.0 * t, table)) - exact) / exact);
    worst = std::max(worst, static_cast<double>(error));
  }
  EXPECT_LT(worst, std::exp2(-42.5)) << "worst relative error 2^" << std::log2(worst);
}

// x log-uniform over every positive float, normal or not.
float random_base(std::mt19937_64& random) {
  std::uniform_int_distribution<std::uint32_t> bits(1, 0x7F7FFFFF);
  return std::bit_cast<float>(bits(random));
}

TEST(FastPower, DecidedPowersAreTheModelsPowerBitForBit) {
  const auto& table = exp2_table();
  std::mt19937_64 random(11);
  std::uniform_real_distribution<float> typical_exponent(0.1f, 10.0f);
  std::uniform_real_distribution<float> any_exponent(-16.0f, 16.0f);
  std::uniform_real_distribution<float> typical_base(0.0005f, 50.0f);
  long typical_undecided = 0;
  long decided = 0;
  for (int i = 0; i < 2000000; ++i) {
    const bool typical = i % 2 == 0;
    const float x = typical ? typical_base(random) : random_base(random);
    const float y = typical ? typical_exponent(random) : any_exponent(random);
    const PowerOf power(y);
    if (!power.uses_pow_for_positive_bases()) continue;
    const float fast = decided_power(256.0 * y * std::log2(static_cast<double>(x)), table);
    if (std::isnan(fast)) {
      typical_undecided += typical;
      continue;
    }
    ++decided;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(power(x))) << x << "^" << y;
  }
  // Within the search's range the fallback is the exception (beyond the range of
  // normal floats it is the rule).
  EXPECT_LT(typical_undecided, 1000000 / 200);
  EXPECT_GT(decided, 1000000);
}

TEST(FastPower, ExactAndBoundaryPowersAreDecidedRightOrLeftToTheFallback) {
  const auto& table = exp2_table();
  struct Case {
    float x;
    float y;
  };
  const Case cases[] = {
      {0x1p-10f, 1.5f},       // exactly 2^-15
      {4.0f, 0.5f},           // exactly 2
      {0x1p-100f, 1.25f},     // exactly 2^-125: at the edge of the fast range
      {0x1p-64f, 2.0625f},    // 2^-132: a subnormal float, left to the fallback
      {2.0f, 127.5f},         // near the top of the float range
      {0x1p100f, 1.28f},      // 2^128 is infinity
      {1.0f, 3.7f},           // exactly 1
      {3.0f, -1.0f},          // 1/3
      {9.0f, 0.5f},           // exactly 3
      {0x1.000002p0f, 8.0f},  // close to 1, whole exponent beyond 7
  };
  for (const auto& c : cases) {
    const float fast = decided_power(256.0 * c.y * std::log2(static_cast<double>(c.x)), table);
    if (!std::isnan(fast)) {
      EXPECT_EQ(fast, real_power(c.x, c.y)) << c.x << "^" << c.y;
    }
  }
  EXPECT_EQ(decided_power(256.0 * -15.0, table), 0x1p-15f);
  EXPECT_TRUE(std::isnan(decided_power(256.0 * -132.0, table)));
  EXPECT_TRUE(std::isnan(decided_power(256.0 * 130.0, table)));
  EXPECT_TRUE(std::isnan(decided_power(std::nan(""), table)));
  // A base 0 makes an infinite exponent: left to the caller.
  EXPECT_TRUE(std::isnan(decided_power(-std::numeric_limits<double>::infinity(), table)));
  EXPECT_TRUE(std::isnan(decided_power(std::numeric_limits<double>::infinity(), table)));
}

}  // namespace
}  // namespace tarnfit::model::fast
