/*
 * Checks the text of single output fields against literal strings. A table row names the kind of
 * field, the value, the width w and the digit count d; render() makes the matching append call
 * into an empty string, and one parameterized test compares the text and then its length. Row
 * values are doubles that render() narrows for the float kinds, so such a row expects the text of
 * the nearest float. Integer and character fields have their own tests at the end.
 */
#include "io/fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace tarnfit::io {
namespace {

// The last letter tells the precision passed on: F a float, limited to 9 significant digits, D a
// double, limited to 16.
enum class Kind { FixedF, ExpF, ExpD, GenD };

// Only the two exponent kinds use letter; the other rows carry an 'E' without effect. expected
// must be exactly w characters long, blanks included.
struct FieldCase {
  Kind kind;
  double value;
  int w;
  int d;
  char letter;
  const char* expected;
};

std::string render(const FieldCase& c) {
  std::string out;
  // Narrowing can change the digits shown: 123456789012.0 becomes the float 123456790528, which
  // nine digits round to 123456791, and zeros fill the other places, giving 123456791000.0.
  const auto f = static_cast<float>(c.value);
  switch (c.kind) {
    case Kind::FixedF: append_fixed(out, f, c.w, c.d); break;
    case Kind::ExpF: append_exponent(out, f, c.w, c.d, c.letter); break;
    case Kind::ExpD: append_exponent(out, c.value, c.w, c.d, c.letter); break;
    case Kind::GenD: append_general(out, c.value, c.w, c.d); break;
  }
  return out;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A failure shows the field and the value: "F12.1 of 0.25 gives \"         0.3\"".
void PrintTo(const FieldCase& c, std::ostream* os) {
  // Indexed by the value of Kind, so the strings must stay in the order of the enumerators, and a
  // new kind needs an entry here.
  static constexpr const char* kForms[] = {"F", "E (float)", "E (double)", "G (double)"};
  *os << kForms[static_cast<int>(c.kind)] << c.w << "." << c.d << " of " << ::testing::PrintToString(c.value)
      << " gives " << ::testing::PrintToString(c.expected);
}

class RealFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RealFields, RendersExactly) {
  const FieldCase& c = GetParam();
  const std::string out = render(c);
  EXPECT_EQ(out, c.expected) << "value " << c.value << " w " << c.w << " d " << c.d;
  // Once the text matches, this can fail only when the row's own string has the wrong length,
  // which catches a miscounted blank in the table.
  EXPECT_EQ(out.size(), static_cast<std::size_t>(c.w));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RealFields,
    ::testing::Values(
        // Fixed point: halves away from zero on the exact binary value.
        FieldCase{Kind::FixedF, 0.25, 12, 1, 'E', "         0.3"},
        FieldCase{Kind::FixedF, -0.25, 12, 1, 'E', "        -0.3"},
        FieldCase{Kind::FixedF, 0.125, 12, 2, 'E', "        0.13"},
        FieldCase{Kind::FixedF, 2.5, 6, 0, 'E', "    3."},
        FieldCase{Kind::FixedF, 0.35, 12, 1, 'E', "         0.3"},  // 0.35f lies below 0.35
        FieldCase{Kind::FixedF, 1234567.0, 12, 1, 'E', "   1234567.0"},
        FieldCase{Kind::FixedF, 1.0e12, 12, 1, 'E', "************"},
        FieldCase{Kind::FixedF, 60.0, 6, 0, 'E', "   60."},
        FieldCase{Kind::FixedF, 0.5, 3, 1, 'E', "0.5"},
        FieldCase{Kind::FixedF, 0.5, 2, 1, 'E', ".5"},
        FieldCase{Kind::FixedF, -0.5, 3, 1, 'E', "-.5"},
        FieldCase{Kind::FixedF, 9.96, 12, 1, 'E', "        10.0"},
        FieldCase{Kind::FixedF, 0.0, 12, 1, 'E', "         0.0"},
        FieldCase{Kind::FixedF, 0.00671233, 20, 5, 'E', "             0.00671"},
        // Digit limit: 9 significant digits for a float, 16 for a double.
        FieldCase{Kind::FixedF, 44364.64453125, 15, 5, 'E', "    44364.64450"},
        FieldCase{Kind::FixedF, 3280.195556640625, 15, 5, 'E', "     3280.19556"},
        FieldCase{Kind::ExpD, 1.0 / 3.0, 25, 18, 'E', " 0.333333333333333300E+00"},
        FieldCase{Kind::FixedF, 123456789012.0, 20, 1, 'E', "      123456791000.0"},
        // Exponent form.
        FieldCase{Kind::ExpF, 150.0, 10, 4, 'E', "0.1500E+03"},
        FieldCase{Kind::ExpF, -150.0, 10, 4, 'E', "-.1500E+03"},
        FieldCase{Kind::ExpF, 0.0, 10, 4, 'E', "0.0000E+00"},
        FieldCase{Kind::ExpD, 0.1, 10, 4, 'E', "0.1000E+00"},
        FieldCase{Kind::ExpD, 20.0, 10, 4, 'E', "0.2000E+02"},
        FieldCase{Kind::ExpD, 0.99995, 10, 4, 'E', "0.1000E+01"},
        FieldCase{Kind::ExpD, 1.5e122, 10, 4, 'E', "0.1500+123"},
        FieldCase{Kind::ExpD, 1.5e-200, 10, 4, 'E', "0.1500-199"},
        FieldCase{Kind::ExpD, 150.0, 15, 5, 'D', "    0.15000D+03"},
        FieldCase{Kind::ExpF, 1.0e-45, 10, 4, 'E', "0.1401E-44"},  // the smallest subnormal float
        FieldCase{Kind::ExpD, 4.9406564584124654e-324, 15, 5, 'D', "    0.49407-323"},
        FieldCase{Kind::ExpD, 1.7976931348623157e308, 15, 5, 'D', "    0.17977+309"},
        FieldCase{Kind::ExpF, 3.4028234663852886e38, 10, 4, 'E', "0.3403E+39"},
        // General form.
        FieldCase{Kind::GenD, 0.0123456, 12, 6, 'E', "0.123456E-01"},
        FieldCase{Kind::GenD, 150.0, 12, 6, 'E', " 150.000    "},
        FieldCase{Kind::GenD, 1234567.0, 12, 6, 'E', "0.123457E+07"},
        FieldCase{Kind::GenD, 6.95536, 12, 6, 'E', " 6.95536    "},
        FieldCase{Kind::GenD, 0.0067123333, 12, 6, 'E', "0.671233E-02"},
        FieldCase{Kind::GenD, 0.09999996, 12, 6, 'E', "0.100000    "},
        FieldCase{Kind::GenD, 0.0999999, 12, 6, 'E', "0.999999E-01"},
        FieldCase{Kind::GenD, 999999.5, 12, 6, 'E', "0.100000E+07"},
        FieldCase{Kind::GenD, 999999.4, 12, 6, 'E', " 999999.    "},
        FieldCase{Kind::GenD, 0.0, 12, 6, 'E', " 0.00000    "},
        FieldCase{Kind::GenD, -2000.0, 12, 6, 'E', "-2000.00    "},
        FieldCase{Kind::GenD, 150.0, 8, 6, 'E', "********"},  // too narrow: the whole field
        FieldCase{Kind::GenD, 0.0, 7, 6, 'E', "*******"},
        // Values that are not numbers or are infinite.
        FieldCase{Kind::GenD, kNaN, 12, 6, 'E', "         NaN"},
        FieldCase{Kind::FixedF, kNaN, 20, 5, 'E', "                 NaN"},
        FieldCase{Kind::FixedF, kInf, 12, 1, 'E', "         Inf"},
        FieldCase{Kind::FixedF, -kInf, 12, 1, 'E', "        -Inf"},
        FieldCase{Kind::ExpF, kInf, 10, 4, 'E', "       Inf"},
        FieldCase{Kind::FixedF, -kInf, 3, 1, 'E', "***"}));
// clang-format on

TEST(IntegerField, RightAlignsOrFillsWithAsterisks) {
  // The sign takes a column: -1 fits in 2 and -10 does not. A number too wide is not cut to some
  // of its digits.
  const struct {
    std::int64_t value;
    int w;
    const char* expected;
  } cases[] = {{1, 4, "   1"}, {401, 4, " 401"}, {12345, 4, "****"}, {-1, 2, "-1"}, {-10, 2, "**"}, {10, 3, " 10"}};
  for (const auto& c : cases) {
    std::string out;
    append_integer(out, c.value, c.w);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST(CharacterField, TruncatesOrRightAligns) {
  std::string out;
  // The three calls append to one string, so the expected text is their columns joined: 8 with the
  // trailing blanks kept, 4 with "AB" moved right, and the first 8 of ten letters.
  append_chars(out, "RELIEF  ", 8);
  append_chars(out, "AB", 4);
  append_chars(out, "ABCDEFGHIJ", 8);
  EXPECT_EQ(out, "RELIEF    ABABCDEFGH");
}

}  // namespace
}  // namespace tarnfit::io
