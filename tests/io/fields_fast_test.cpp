// The fixed fields of floats take a short way for the values that fit them; it
// must give the text of the exact rendering for every value.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "io/fields.h"

namespace tarnfit::io {
namespace {

struct FixedField {
  const char* name;
  int w;
  int d;
};

// The program's fixed fields, then narrow fields and the most decimals the short
// way takes.
constexpr FixedField kFields[] = {{"F12_1", 12, 1}, {"F15_5", 15, 5}, {"F20_5", 20, 5}, {"F6_0", 6, 0},
                                  {"F3_1", 3, 1},   {"F2_0", 2, 0},   {"F14_9", 14, 9}, {"F12_10", 12, 10}};

void PrintTo(const FixedField& f, std::ostream* os) { *os << "F" << f.w << "." << f.d; }

class FastFixedField : public ::testing::TestWithParam<FixedField> {
 protected:
  // Compares the field of every float with bit patterns first, first + step, ...
  // (count of them) and of its negative.
  void expect_exact_text(std::uint32_t first, std::uint32_t count, std::uint32_t step = 1) {
    const FixedField& field = GetParam();
    for (std::uint32_t k = 0; k < count; ++k) {
      for (const std::uint32_t sign : {0u, 0x80000000u}) {
        const float value = std::bit_cast<float>((first + k * step) | sign);
        std::string fast;
        append_fixed(fast, value, field.w, field.d);
        std::string exact;
        append_fixed_exact(exact, value, field.w, field.d);
        ASSERT_EQ(fast, exact) << field.name << " of " << std::hexfloat << value;
      }
    }
  }
};

constexpr std::uint32_t kRange = 1u << 16;

std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST_P(FastFixedField, GivesTheExactTextForEveryFloatInARange) {
  // From 1000 to 1004 (every 1/64 is a tie at 5 decimals, every 1/4 at 1, and
  // every 1/2 at 0), and from 0.01 up (the values below 1, with and without room
  // for their "0").
  expect_exact_text(bits_of(1000.0f), kRange);
  expect_exact_text(bits_of(0.01f), kRange);
  expect_exact_text(0, 1000);  // zero and the smallest subnormals
}

TEST_P(FastFixedField, GivesTheExactTextAroundTheLimitOfTheShortWay) {
  const int d = GetParam().d;
  const auto limit = static_cast<float>(std::pow(10.0, 9 - d));
  expect_exact_text(bits_of(limit) - kRange / 2, kRange);
}

TEST_P(FastFixedField, GivesTheExactTextForRandomFloats) {
  // Every exponent, infinities and NaN included.
  std::mt19937 random(17);
  for (int i = 0; i < static_cast<int>(kRange); ++i) expect_exact_text(random() & 0x7FFFFFFFu, 1);
  // And the decimal ties and their neighbours: k / 2^j for small j.
  for (int j = 0; j <= 10; ++j) {
    for (int k = 0; k < 4000; ++k) expect_exact_text(bits_of(std::ldexp(static_cast<float>(k), -j)) - 1, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, FastFixedField, ::testing::ValuesIn(kFields),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace tarnfit::io
