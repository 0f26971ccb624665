// The field renderer against the slow exact reference renderer, for many single
// and double values per field kind: random bit patterns, values near the field's
// range, values at and next to rounding boundaries, exact ties, the digit limits,
// subnormals, the largest finite values, infinities and NaN.
#include "io/fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/reference_fields.h"

namespace tarnfit::io {
namespace {

namespace reference = tarnfit::testing::reference;

enum class Form { Fixed, Exponent, General };

struct FieldKind {
  const char* name;
  bool single;  // a float field (digit limit 9) or a double field (16)
  Form form;
  int w;
  int d;
  char letter = 'E';
};

constexpr FieldKind kKinds[] = {
    // The fields of the program's lines.
    {"F12_1_float", true, Form::Fixed, 12, 1},
    {"F15_5_float", true, Form::Fixed, 15, 5},
    {"F20_5_float", true, Form::Fixed, 20, 5},
    {"F6_0_float", true, Form::Fixed, 6, 0},
    {"E10_4_float", true, Form::Exponent, 10, 4},
    {"E10_4_double", false, Form::Exponent, 10, 4},
    {"D15_5_double", false, Form::Exponent, 15, 5, 'D'},
    {"G12_6_double", false, Form::General, 12, 6},
    // Others, for the digit limits and narrow fields.
    {"F3_1_float", true, Form::Fixed, 3, 1},
    {"F30_12_float", true, Form::Fixed, 30, 12},
    {"E15_8_float", true, Form::Exponent, 15, 8},
    {"E16_12_float", true, Form::Exponent, 16, 12},
    {"E25_17_double", false, Form::Exponent, 25, 17},
    {"D20_12_double", false, Form::Exponent, 20, 12, 'D'},
    {"E8_2_double", false, Form::Exponent, 8, 2},
    {"G20_10_double", false, Form::General, 20, 10},
    {"G10_2_double", false, Form::General, 10, 2},
    {"G25_17_double", false, Form::General, 25, 17},
};

int digit_limit(const FieldKind& kind) { return kind.single ? kFloatDigits : kDoubleDigits; }

std::string real_field(const FieldKind& kind, double value) {
  std::string out;
  const auto single = static_cast<float>(value);
  switch (kind.form) {
    case Form::Fixed:
      append_fixed(out, single, kind.w, kind.d);  // fixed fields are of floats
      break;
    case Form::Exponent:
      kind.single ? append_exponent(out, single, kind.w, kind.d, kind.letter)
                  : append_exponent(out, value, kind.w, kind.d, kind.letter);
      break;
    case Form::General:
      append_general(out, value, kind.w, kind.d);  // general fields are of doubles
      break;
  }
  return out;
}

std::string reference_field(const FieldKind& kind, double value) {
  switch (kind.form) {
    case Form::Fixed: return reference::fixed_field(value, digit_limit(kind), kind.w, kind.d);
    case Form::Exponent: return reference::exponent_field(value, digit_limit(kind), kind.w, kind.d, kind.letter);
    case Form::General: return reference::general_field(value, digit_limit(kind), kind.w, kind.d);
  }
  return {};
}

// Values for one field kind. Every value is exact in the kind's precision.
class ValueSource {
 public:
  explicit ValueSource(const FieldKind& kind, std::uint64_t seed) : kind_(kind), random_(seed) {}

  double next() {
    switch (pick(10)) {
      case 0:
      case 1: return random_bits();
      case 2:
      case 3: return near_range();
      case 4:
      case 5:
      case 6: return at_boundary();
      default: return tie();
    }
  }

  // The value most recently made by tie() when it is exact, else NaN.
  double last_tie = std::numeric_limits<double>::quiet_NaN();

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  int between(int lo, int hi) { return lo + pick(hi - lo + 1); }
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  double signed_value(double magnitude) { return pick(2) == 0 ? magnitude : -magnitude; }
  double narrow(double value) const { return kind_.single ? static_cast<double>(static_cast<float>(value)) : value; }
  int mantissa_bits() const { return kind_.single ? 24 : 53; }
  int lowest_exponent() const { return kind_.single ? -45 : -323; }
  int highest_exponent() const { return kind_.single ? 39 : 309; }
  int kept_digits() const { return std::min(kind_.d, digit_limit(kind_)); }

  // Any bit pattern: every exponent, subnormals, infinities and NaNs.
  double random_bits() {
    if (kind_.single) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random_())));
    return std::bit_cast<double>(random_());
  }

  // A magnitude of roughly the size the field shows.
  double near_range() {
    const int lo = kind_.form == Form::Fixed ? -kind_.d - 3 : lowest_exponent();
    const int hi = kind_.form == Form::Fixed ? kind_.w + 2 : highest_exponent();
    return narrow(signed_value((1.0 + 9.0 * uniform()) * std::pow(10.0, between(lo, hi))));
  }

  // The place value r of the last digit kept for a value of k integer digits
  // (10^(k-1) <= |x| < 10^k).
  int rounding_position(int k) const {
    if (kind_.form == Form::Fixed) return k + kind_.d > digit_limit(kind_) ? k - digit_limit(kind_) : -kind_.d;
    return k - kept_digits();
  }

  int random_k() {
    if (kind_.form == Form::Fixed) return between(-kind_.d, std::min(kind_.w + 1, highest_exponent()));
    if (kind_.form == Form::General && pick(2) == 0) {
      const int edges[] = {-1, 0, kind_.d, kind_.d + 1};
      return edges[pick(4)];
    }
    return between(lowest_exponent(), highest_exponent() - 1);
  }

  // The nearest value to a rounding boundary (q + 1/2) x 10^r, or one next to it.
  double at_boundary() {
    const int k = random_k();
    const int r = rounding_position(k);
    const int p = k - r;  // digits kept
    std::string text = pick(2) == 0 ? "-" : "";
    if (p > 0) {
      const bool nines = pick(4) == 0;  // rounds up to the next power of ten
      text += static_cast<char>(nines ? '9' : '1' + pick(9));
      for (int i = 1; i < p; ++i) text += static_cast<char>(nines ? '9' : '0' + pick(10));
    }
    text += "5e" + std::to_string(r - 1);
    double value =
        kind_.single ? static_cast<double>(std::strtof(text.c_str(), nullptr)) : std::strtod(text.c_str(), nullptr);
    const int step = pick(3);  // the nearest value, the one below it or the one above it
    if (step != 0) {
      const double toward =
          step == 1 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      value = kind_.single ? static_cast<double>(std::nextafter(static_cast<float>(value), static_cast<float>(toward)))
                           : std::nextafter(value, toward);
    }
    return value;
  }

  // An exact tie at the rounding position, where one exists: t x 2^(r-1) with t
  // odd ends in a 5 at the place 10^(r-1).
  double tie() {
    last_tie = std::numeric_limits<double>::quiet_NaN();
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int k = kind_.form == Form::Fixed ? between(-kind_.d + 1, 12) : between(-2, 17);
      const int r = rounding_position(k);
      if (r > 0) continue;
      const double scale = std::ldexp(1.0, 1 - r);
      const double lo = std::pow(10.0, k - 1) * scale;
      const double hi = std::min(std::pow(10.0, k) * scale, std::ldexp(1.0, mantissa_bits()));
      if (!(lo + 2 < hi)) continue;
      auto t = static_cast<std::uint64_t>(lo + (hi - lo) * uniform());
      t |= 1;
      const double value = std::ldexp(static_cast<double>(t), r - 1);
      if (static_cast<double>(t) < lo || static_cast<double>(t) >= hi || narrow(value) != value) continue;
      last_tie = signed_value(value);
      return last_tie;
    }
    return random_bits();
  }

  const FieldKind& kind_;
  std::mt19937_64 random_;
};

std::vector<double> special_values(bool single) {
  std::vector<double> values;
  auto add = [&values](double value) {
    values.push_back(value);
    values.push_back(-value);
  };
  if (single) {
    using limits = std::numeric_limits<float>;
    for (const float value : {limits::denorm_min(), std::nextafter(limits::min(), 0.0f), limits::min(), limits::max(),
                              std::nextafter(limits::max(), 0.0f), limits::infinity(), limits::quiet_NaN()}) {
      add(static_cast<double>(value));
    }
  } else {
    using limits = std::numeric_limits<double>;
    for (const double value : {limits::denorm_min(), std::nextafter(limits::min(), 0.0), limits::min(), limits::max(),
                               std::nextafter(limits::max(), 0.0), limits::infinity(), limits::quiet_NaN()}) {
      add(value);
    }
  }
  for (const double value : {0.0, 0.05, 0.25, 0.5, 0.95, 1.0, 9.5, 99.5, 999999.5, 1.0e9, 1.0e16, 1.0e17}) add(value);
  return values;
}

// The exact decimal of a value, for the failure messages.
std::string describe(double value) {
  std::ostringstream text;
  text << std::hexfloat << value;
  if (std::isfinite(value)) {
    const auto exact = reference::exact_decimal(value);
    text << " = " << (std::signbit(value) ? "-" : "") << "0." << (exact.digits.empty() ? "0" : exact.digits) << "e"
         << exact.e;
  }
  return text.str();
}

void PrintTo(const FieldKind& k, std::ostream* os) { *os << k.name; }

class CrossCheck : public ::testing::TestWithParam<FieldKind> {};

TEST_P(CrossCheck, RealRendererAgreesWithTheExactReference) {
  const FieldKind& kind = GetParam();
  std::vector<double> values = special_values(kind.single);
  std::uint64_t seed = 0;
  for (const char* c = kind.name; *c != 0; ++c) seed = seed * 131 + static_cast<unsigned char>(*c);
  ValueSource source(kind, seed);
  int ties = 0;
  for (int i = 0; i < 4000; ++i) {
    values.push_back(source.next());
    if (!std::isnan(source.last_tie)) ++ties;
  }
  int failures = 0;
  for (double value : values) {
    if (kind.single) value = static_cast<double>(static_cast<float>(value));
    const std::string expected = reference_field(kind, value);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kind.w));
    const std::string actual = real_field(kind, value);
    if (actual != expected) {
      ADD_FAILURE() << kind.name << " of " << describe(value) << ": \"" << actual << "\", expected \"" << expected
                    << "\"";
      if (++failures == 10) return;
    }
  }
  // The value source reaches exact ties wherever the precision has them.
  EXPECT_GT(ties, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrossCheck, ::testing::ValuesIn(kKinds),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(ReferenceRenderer, RendersKnownValues) {
  // The reference itself on values worked out by hand.
  EXPECT_EQ(reference::fixed_field(0.25, 9, 12, 1), "         0.3");
  EXPECT_EQ(reference::fixed_field(static_cast<double>(0.35f), 9, 12, 1), "         0.3");
  EXPECT_EQ(reference::fixed_field(-0.5, 9, 3, 1), "-.5");
  EXPECT_EQ(reference::fixed_field(60.0, 9, 6, 0), "   60.");
  EXPECT_EQ(reference::fixed_field(123456789012.0, 9, 20, 1), "      123456789000.0");
  EXPECT_EQ(reference::exponent_field(-150.0, 9, 10, 4, 'E'), "-.1500E+03");
  EXPECT_EQ(reference::exponent_field(1.5e122, 16, 10, 4, 'E'), "0.1500+123");
  EXPECT_EQ(reference::exponent_field(4.9406564584124654e-324, 16, 15, 5, 'D'), "    0.49407-323");
  EXPECT_EQ(reference::general_field(0.0123456, 16, 12, 6), "0.123456E-01");
  EXPECT_EQ(reference::general_field(999999.5, 16, 12, 6), "0.100000E+07");
  EXPECT_EQ(reference::general_field(0.0, 16, 12, 6), " 0.00000    ");
  EXPECT_EQ(reference::integer_field(-1, 2), "-1");
  EXPECT_EQ(reference::integer_field(12345, 4), "****");
  const auto exact = reference::exact_decimal(0.1);
  EXPECT_EQ(exact.digits, "1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(exact.e, 0);
}

TEST(ReferenceRenderer, IntegerFieldsAgreeWithTheRealOnes) {
  std::mt19937_64 random(5);
  // clang-format off
  std::vector<std::int64_t> values = {0, 1, -1, 9, 10, -10, 99, 100, 999, 1000, 9999, 10000, -999, -1000,
                                      std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
  // clang-format on
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<std::int32_t>(random()) >> (random() % 32));
  for (const int w : {2, 3, 4, 11}) {
    for (const std::int64_t value : values) {
      std::string out;
      append_integer(out, value, w);
      ASSERT_EQ(out, reference::integer_field(value, w)) << value << " in " << w;
    }
  }
}

}  // namespace
}  // namespace tarnfit::io
