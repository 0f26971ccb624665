// A value is shown to the precision of its uncertainty: two significant digits
// of the uncertainty, the value to the same decimal, halves away from zero on
// the exact binary value.
#include "plot/rounding.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace tarnfit::plot {
namespace {

TEST(Rounding, ValueToTheDecimalOfTwoDigitsOfItsUncertainty) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    std::optional<double> uncertainty;
    const char* shown;
  };
  const Case cases[] = {
      {1.6893, 0.0471457, "1.689 \xC2\xB1 0.047"},
      {351.382, 4.96586, "351.4 \xC2\xB1 5.0"},
      {0.000123456, 3.4e-6, "0.0001235 \xC2\xB1 0.0000034"},
      {123456.7, 2345.6, "123500 \xC2\xB1 2300"},  // decimals above the point
      {6.02e23, 3.1e20, "602000000000000000000000 \xC2\xB1 310000000000000000000"},
      {-2.71828, 0.0314, "-2.718 \xC2\xB1 0.031"},
      {-0.0004, 0.047, "0.000 \xC2\xB1 0.047"},  // no "-0.000"
      {3.14159, 0.0996, "3.14 \xC2\xB1 0.10"},   // 0.0996 rounds up to the next decade
      {12.3456, 9.96, "12 \xC2\xB1 10"},
      {-850.0, 99.7, "-850 \xC2\xB1 100"},
      {3.2, 45.0, "3 \xC2\xB1 45"},  // an uncertainty larger than the value
      {0.3, 45.0, "0 \xC2\xB1 45"},
      {0.125, 0.34, "0.13 \xC2\xB1 0.34"},    // an exact half, away from zero
      {-0.125, 0.34, "-0.13 \xC2\xB1 0.34"},  // the same below zero
      {1.0, 0.125, "1.00 \xC2\xB1 0.13"},     // the uncertainty's own half
      {2.675, 0.34, "2.67 \xC2\xB1 0.34"},    // 2.675 is 2.67499999... in binary
      {1.6893, std::nullopt, "1.689"},        // missing: four significant digits
      {351.382, std::nullopt, "351.4"},
      {-0.00067149, std::nullopt, "-0.0006715"},
      {98765.4, std::nullopt, "98765"},
      {1.6893, 0.0, "1.689"},  // zero, negative or not a number: no uncertainty
      {1.6893, -0.5, "1.689"},
      {1.6893, nan, "1.689"},
      {nan, 0.5, "nan \xC2\xB1 0.50"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_uncertainty(c.value, c.uncertainty), c.shown)
        << c.value << " " << (c.uncertainty ? std::to_string(*c.uncertainty) : "none");
  }
}

TEST(Rounding, FixedAndSignificantTexts) {
  struct Case {
    std::string shown;
    std::string expected;
  };
  const Case cases[] = {
      {fixed_text(351.382, -1), "350"},
      {fixed_text(355.0, -1), "360"},
      {fixed_text(-0.0049, 2), "0.00"},
      {fixed_text(0.0051, 2), "0.01"},
      {fixed_text(999.96, 1), "1000.0"},
      {fixed_text(-9.5, 0), "-10"},
      {fixed_text(4.0, -1), "0"},
      {fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf"},
      {significant_text(0.006712, 3), "0.00671"},
      {significant_text(1234.5, 3), "1235"},
      {significant_text(9.996, 3), "10.0"},
      {significant_text(-0.09996, 2), "-0.10"},
      {significant_text(0.0, 3), "0"},
      {compact_text(1.3649e-11, 3), "1.36e-11"},
      {compact_text(-9.996e-5, 3), "-1.00e-4"},
      {compact_text(2.5e6, 2), "2.5e6"},
      {compact_text(0.00123, 2), "0.0012"},
      {significant_text(5e-324, 2), "0." + std::string(323, '0') + "49"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
}

}  // namespace
}  // namespace tarnfit::plot
