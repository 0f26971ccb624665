/*
 * Checks how a profile is prepared for the fit: a base rule is parsed from text and applied to
 * elevations, start values are taken from the points, and the input text is written. The round
 * trip writes a profile to a scratch directory and reads it back record by record, in the order
 * title, RELIEF, AXMAX, heading, points.
 */
#include "profiles/prepare.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "io/files.h"
#include "support/scratch_dir.h"

namespace tarnfit::profiles {
namespace {

TEST(BaseRule, ParsesTheThreeForms) {
  EXPECT_EQ(parse_base_rule("min")->kind, BaseRule::Kind::lowest);
  EXPECT_EQ(parse_base_rule("last")->kind, BaseRule::Kind::last);
  const auto value = parse_base_rule("-12.5");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->kind, BaseRule::Kind::value);
  EXPECT_EQ(value->value, -12.5);
  // Words match by exact case, a number must use up the whole text, and 1e400 is refused because
  // it overflows a double.
  for (const char* bad : {"", "MIN", "lowest", "12m", "nan", "inf", "1e400"}) {
    EXPECT_FALSE(parse_base_rule(bad)) << bad;
  }
}

TEST(BaseRule, ChoosesAmongTheFiniteElevations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN at both ends makes the last rule step back to 655.0 and keeps the lowest from starting on
  // a NaN.
  const std::vector<double> elevation{nan, 812.0, 640.5, 655.0, nan};
  EXPECT_EQ(choose_base({BaseRule::Kind::lowest, 0.0}, elevation), 640.5);
  EXPECT_EQ(choose_base({BaseRule::Kind::last, 0.0}, elevation), 655.0);
  EXPECT_EQ(choose_base({BaseRule::Kind::value, 600.0}, elevation), 600.0);
  EXPECT_TRUE(std::isnan(choose_base({BaseRule::Kind::lowest, 0.0}, std::vector<double>{nan})));
}

TEST(StartValues, HighestHeightAndLargestDistance) {
  const std::vector<float> distance{0.0f, 250.0f, 1200.0f, 900.0f};
  // The two maxima sit at different points, neither of them the last, so taking an end point would
  // fail.
  const std::vector<float> height{171.0f, 180.5f, 0.0f, 12.0f};
  const StartValues start = default_start_values(distance, height);
  EXPECT_EQ(start.relief, 180.5f);
  EXPECT_EQ(start.axmax, 1200.0f);
  EXPECT_TRUE(std::isnan(default_start_values({}, {}).relief));
}

// The text that inp_text writes reads back through tarnfit's own reader to the
// very same single-precision values.
TEST(InpText, ReadsBackBitForBit) {
  Profile profile;
  // Tab, CR and LF each come back as one space: 14 characters plus 46 of the 70 x's make 60.
  profile.title = std::string("Cone 7\tnorth\r\n") + std::string(70, 'x');
  profile.relief = 0.1f;
  profile.axmax = 3.4028235e38f;
  // Includes subnormal, smallest normal and negative zero values; comparing bits below tells -0.0
  // from 0.0, which == would not.
  profile.distance = {0.0f, 1e-45f, 123456.789f, -0.0f, 1.17549435e-38f};
  profile.height = {150.0f, 2.5e-7f, 1e20f, 7.0f, -3.3333333f};
  testing::ScratchDir dir;
  testing::write_file(dir.file("tarnfit.inp"), inp_text(profile));

  const std::string text = io::read_input_file(dir.file("tarnfit.inp"));
  io::RecordReader input(text, io::kInputName);
  const std::string title = input.read_title();
  EXPECT_EQ(title, "Cone 7 north  " + std::string(46, 'x'));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(input.read_value("RELIEF")), std::bit_cast<std::uint32_t>(profile.relief));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(input.read_value("AXMAX")), std::bit_cast<std::uint32_t>(profile.axmax));
  input.skip_record("heading");
  float point[2];
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    ASSERT_TRUE(input.read_values(point, "point", static_cast<long>(i) + 1));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(point[0]), std::bit_cast<std::uint32_t>(profile.distance[i])) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(point[1]), std::bit_cast<std::uint32_t>(profile.height[i])) << i;
  }
  // Five points were written, so the sixth read must report the end.
  EXPECT_FALSE(input.read_values(point, "point", 6));
}

TEST(InpText, RefusesNumbersThatAreNotFinite) {
  Profile profile;
  profile.relief = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(inp_text(profile), std::invalid_argument);
}

}  // namespace
}  // namespace tarnfit::profiles
