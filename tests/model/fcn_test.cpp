/*
 * Checks the misfit evaluation and its power function against worked numbers, mostly by exact
 * equality, so that a change in rounding or in the order of operations shows up. The tests on the
 * fixture first load points into a store, then evaluate parameter sets against it; the pass count
 * and the best misfit live in that store and carry over from one evaluation to the next. Recording
 * writers stand in for the listing and the console. The power cases call the function directly and
 * need no store.
 */
#include "model/fcn.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/recording_writer.h"

namespace tarnfit::model {
namespace {

using tarnfit::testing::RecordingWriter;

constexpr float kInf = std::numeric_limits<float>::infinity();

class Fcn : public ::testing::Test {
 protected:
  // A fresh store with these points.
  void set_points(std::initializer_list<std::pair<float, float>> points) {
    // The vectors are fixture members, so the points stay in memory for the whole test and not
    // just for this call.
    distance_.clear();
    height_.clear();
    for (const auto& [x, y] : points) {
      distance_.push_back(x);
      height_.push_back(y);
    }
    // Replacing the store drops the pass count and best misfit of earlier evaluations, so a test
    // can call this again to start over.
    savit = Savit{};
    savit.set_points(distance_, height_);
    savit.best_misfit = kBestMisfitStart;
  }

  // The parameters come in by value, so a call cannot change the caller's set. The default io has
  // no writers or points, which suits modes that touch neither.
  double evaluate(std::array<double, 4> params, std::int32_t mode = kModeEvaluate, const FitIo& io = {}) {
    double misfit = -1.0;
    fcn(4, misfit, params, mode, io, savit);
    return misfit;
  }

  std::vector<float> distance_;  // the points the store sees
  std::vector<float> height_;
  Savit savit;
};

TEST_F(Fcn, ThreePointMisfitAndFittedHeights) {
  set_points({{0, 100}, {500, 50}, {1000, 0}});
  std::vector<std::string> lines;
  RecordingWriter listing(&lines, "L");
  RecordingWriter console(&lines, "C");
  const double misfit = evaluate({100, 1000, 2, 1000}, kModeReport, FitIo{{}, &listing, &console});
  // s = 1, 0.6f, 0: (0.5 - 0.6f)^2 * 1000 / 3.
  const double d = 0.5 - static_cast<double>(0.6f);
  // Height 50 over the first parameter 100 gives 0.5, and the fitted 0.6 agrees with (1 - 0.25) /
  // (1 + 0.25), where 0.25 is (500/1000)^2. The other two points fit exactly and add nothing. The
  // 0.6 is rounded to float before the subtraction, hence 3.3333349 and not 3.3333333.
  EXPECT_EQ(misfit, (d * d * 1000.0) / 3.0);
  EXPECT_EQ(static_cast<float>(misfit), 3.3333349f);
  // Console heading before listing heading; each listing row before its console row.
  const std::vector<std::string> expected = {"C  ",
                                             "C     Distance     Height     Fitted Value",
                                             "C  ",
                                             "L  ",
                                             "L     Distance     Height     Fitted Value",
                                             "L  ",
                                             "L         0.0       100.0       100.0",
                                             "C         0.0       100.0       100.0",
                                             "L       500.0        50.0        60.0",
                                             "C       500.0        50.0        60.0",
                                             "L      1000.0         0.0         0.0",
                                             "C      1000.0         0.0         0.0",
                                             "C BEST MINIMUM: (NPASS=   1) 3.33333    ",
                                             "C Q =  100.000     1000.00     2.00000     1000.00    "};
  // Both writers append to one vector, so this also checks how the two outputs interleave.
  EXPECT_EQ(lines, expected);
}

TEST_F(Fcn, PlainEvaluationCountsPassesAndKeepsTheStrictBest) {
  set_points({{0, 100}, {500, 50}, {1000, 0}});
  const double first = evaluate({100, 1000, 2, 1000});  // no files: mode 4 touches none
  EXPECT_EQ(savit.npass, 1);
  EXPECT_EQ(savit.best_misfit, first);
  const double worse = evaluate({100, 1000, 3, 1000});
  EXPECT_GT(worse, first);
  EXPECT_EQ(savit.best_misfit, first);
  savit.best_misfit = first;
  evaluate({100, 1000, 2, 1000}, 2);
  EXPECT_EQ(savit.npass, 3);
  EXPECT_EQ(savit.best_misfit, first);
}

TEST_F(Fcn, NegativeDistanceWithWholeAndFractionalExponent) {
  set_points({{-500, 50}});
  const double negative = evaluate({100, 1000, 2, 1000});
  set_points({{500, 50}});
  EXPECT_EQ(evaluate({100, 1000, 2, 1000}), negative);
  set_points({{-500, 50}});
  EXPECT_TRUE(std::isnan(evaluate({100, 1000, 2.5, 1000})));
  // NaN compares false with every number, so a less-than test cannot take it as the new best.
  EXPECT_EQ(savit.best_misfit, kBestMisfitStart);
}

// With no points, an empty sum is divided by a count of zero.
TEST_F(Fcn, NoPointsGiveAMisfitThatIsNotANumber) {
  set_points({});
  EXPECT_TRUE(std::isnan(evaluate({150, 2000, 2, 2000})));
  EXPECT_EQ(savit.best_misfit, kBestMisfitStart);
}

TEST_F(Fcn, ZeroParametersFlowOnWithoutStopping) {
  set_points({{0, 100}, {500, 50}});
  // Heights are divided by the first parameter, so 100/0 already spoils the sum.
  EXPECT_FALSE(std::isfinite(evaluate({0, 1000, 2, 1000})));
  EXPECT_FALSE(std::isfinite(evaluate({100, 1000, 2.5, 0})));
  EXPECT_EQ(savit.npass, 2);
}

TEST_F(Fcn, FirstCallTakesALongProfileAndStartsTheCountsAfresh) {
  std::vector<float> distance;
  std::vector<float> height;
  for (int i = 0; i < 2000; ++i) {
    distance.push_back(static_cast<float>(i));
    height.push_back(static_cast<float>(150.0 - 0.075 * i));
  }
  set_points({{1, 2}});
  evaluate({150, 2000, 2, 2000});
  // No sum of squares can fall below -1, so the final check passes only if the first call resets
  // the best misfit.
  savit.best_misfit = -1.0;  // left from an earlier profile
  RecordingWriter console;
  const double misfit =
      evaluate({150, 2000, 2, 2000}, kModeFirstCall, FitIo{PointsIn{distance, height}, nullptr, &console});
  EXPECT_EQ(savit.npoints(), 2000);
  EXPECT_EQ(savit.npass, 1);
  EXPECT_EQ(savit.distance()[1999], 1999.0f);
  EXPECT_TRUE(std::isfinite(misfit));
  EXPECT_EQ(savit.best_misfit, misfit);
  // Three heading lines, one row per point and two closing lines; the null listing gets nothing.
  EXPECT_EQ(console.records().size(), 3u + 2000u + 2u);
}

struct PowerCase {
  float x;
  float y;
  float expected;  // NaN: not a number expected
};

TEST(RealPower, FollowsTheCaseTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A third is inexact in float, so its products reveal where rounding happens.
  const float third = 1.0f / 3.0f;
  const PowerCase cases[] = {
      {nan, 0.0f, 1.0f},  // y = 0: 1 for every x
      {-3.0f, 0.0f, 1.0f},
      {third, 2.0f, third * third},  // small whole exponent: repeated multiplication
      {third, 3.0f, (third * third) * third},
      {-2.0f, 3.0f, -8.0f},
      {-2.0f, 2.0f, 4.0f},
      {2.0f, 0.5f, static_cast<float>(std::sqrt(2.0))},
      {0.5f, 200.0f, 0.0f},  // y log2 x <= -127
      {2.0f, 128.0f, kInf},  // y log2 x >= 128
      {2.0f, 127.5f, static_cast<float>(std::pow(2.0, 127.5))},
      {0.0f, 2.5f, 0.0f},
      {0.0f, -1.5f, kInf},
      {-2.0f, 8.0f, 256.0f},  // negative base, whole exponent beyond 7
      {-2.0f, -1.0f, -0.5f},
      {-2.0f, 2.5f, nan},
  };
  for (const auto& c : cases) {
    const float result = real_power(c.x, c.y);
    // NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(result)) << c.x << "^" << c.y;
    } else {
      EXPECT_EQ(result, c.expected) << c.x << "^" << c.y;
    }
  }
  // Repeated multiplication rounds after each factor, unlike a single power.
  const float base = 1.1f;
  // Seven is the largest exponent that is multiplied out; the brackets fix the left-to-right
  // order, on which the last bit can depend.
  EXPECT_EQ(real_power(base, 7.0f), ((((((base * base) * base) * base) * base) * base) * base));
}

}  // namespace
}  // namespace tarnfit::model

namespace tarnfit::model {
namespace {

TEST_F(Fcn, WideDistanceKeepsItsFirstColumnOnTheConsole) {
  set_points({{-123456789.0f, 0}, {1234567890.0f, 0}});
  std::vector<std::string> lines;
  RecordingWriter listing(&lines, "L");
  RecordingWriter console(&lines, "C");
  evaluate({100, 1000, 2, 1000}, kModeReport, FitIo{{}, &listing, &console});
  // The listing keeps the row as laid out; the console row gets a line-control blank.
  EXPECT_EQ(lines[6], "L-123456792.0         0.0      -100.0");
  // A narrower row already starts with a blank and is the same on both outputs. Here the number
  // fills all 12 columns, so the blank is added in front and no digit is lost.
  EXPECT_EQ(lines[7], "C -123456792.0         0.0      -100.0");
  // The nearest float to 1234567890 is 1234567936, shown to nine significant digits.
  EXPECT_EQ(lines[8].substr(0, 13), "L1234567940.0");
  EXPECT_EQ(lines[9].substr(0, 14), "C 1234567940.0");
}

}  // namespace
}  // namespace tarnfit::model
