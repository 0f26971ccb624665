// The adapters between the search methods and the hill fit: the objective f
// over fcn and the constraint g over the limits of grens.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model/adapters.h"
#include "model/fcn.h"
#include "support/recording_writer.h"

namespace tarnfit::model {
namespace {

using tarnfit::testing::RecordingWriter;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// g(j, n, x) with x(j) = value and every other entry not a number, and an n that
// g must not read: the result can only come from x(j).
class ConstraintAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limits the driver sets for RELIEF 150 and AXMAX 2000.
    set_limits(0, 150.0, 150.0);
    set_limits(1, 2000.0, 2000.0);
    set_limits(2, 0.1, 10.0);
    set_limits(3, 20.0, 200000.0);
  }

  void set_limits(std::size_t k, double lower, double upper) {
    grens.lower_limit[k] = lower;
    grens.upper_limit[k] = upper;
  }

  // g(j, n, x) with x(j) = value and every other entry not a number, and an n
  // that g must not read: the result can only come from x(j). Through the
  // routine that the search methods get, which must agree with g.
  float g_at(std::int32_t j, float value) const {
    std::array<float, 4> x{kNaN, kNaN, kNaN, kNaN};
    x[static_cast<std::size_t>(j - 1)] = value;
    const float direct = g(j, -7, x, grens);
    const float routine = Constraint(grens)(j, -7, x);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(direct), std::bit_cast<std::uint32_t>(routine));
    return direct;
  }

  Grens grens;
};

TEST_F(ConstraintAdapter, IsTheDistanceToTheNearerLimit) {
  struct Case {
    std::int32_t j;
    float x;
    float expected;
  };
  const Case cases[] = {
      {3, 10.5f, -0.5f},
      {3, 2.0f, 1.9f},
      {3, 10.0f, 0.0f},
      {3, 0.0f, -0.1f},
      {3, 9.0f, 1.0f},
      {4, 20.0f, 0.0f},
      {4, 10.0f, -10.0f},
      {4, 1000.0f, 980.0f},
      {4, 1e6f, -8e5f},
      {1, 150.0f, 0.0f},
      {2, 2000.0f, 0.0f},
      {3, kInf, -kInf},
      {3, -kInf, -kInf},
      // The distances are formed in double precision: 0.1f lies just above the
      // limit 0.1, inside.
      {3, 0.1f, 1.4901161e-09f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g_at(c.j, c.x), c.expected) << "j " << c.j << " x " << c.x;
  }
}

TEST_F(ConstraintAdapter, EqualLimitsHoldTheParameterAtItsStartValue) {
  // The limits are the widened single-precision start value, not the decimal 0.3.
  const float start = 0.3f;
  set_limits(0, static_cast<double>(start), static_cast<double>(start));
  EXPECT_EQ(g_at(1, start), 0.0f);
  for (const float x : {std::nextafter(start, 0.0f), std::nextafter(start, 1.0f), 0.0f, -start, 150.0f}) {
    EXPECT_LT(g_at(1, x), 0.0f) << x;
  }
}

TEST_F(ConstraintAdapter, ReversedLimitsAreViolatedEverywhere) {
  set_limits(2, 10.0, 0.1);
  for (const float x : {-1.0f, 0.1f, 5.0f, 10.0f, 20.0f, kInf}) {
    EXPECT_LT(g_at(3, x), 0.0f) << x;
  }
}

TEST_F(ConstraintAdapter, NotANumberGivesTheUpperSideDistance) {
  EXPECT_TRUE(std::isnan(g_at(3, kNaN)));
  set_limits(2, std::nan(""), 10.0);
  EXPECT_EQ(g_at(3, 2.0f), 8.0f);
  set_limits(2, 0.1, std::nan(""));
  EXPECT_TRUE(std::isnan(g_at(3, 2.0f)));
}

const std::vector<float> kDistance{0.0f, 500.0f, 1000.0f, 1500.0f, 2000.0f};
const std::vector<float> kHeight{150.0f, 140.0f, 110.0f, 60.0f, 0.0f};

class ObjectiveAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    savit.set_points(kDistance, kHeight);
    savit.best_misfit = kBestMisfitStart;
    flag.mode = kModeEvaluate;  // as after the driver's first call of fcn
  }
  Savit savit;
  Flag flag;
};

TEST_F(ObjectiveAdapter, CallsFcnInTheModeOfFlagThenSetsFlagToFour) {
  struct Case {
    std::int32_t mode;
    bool reads_points;
    bool shows_console;
    bool shows_listing;
  };
  const Case cases[] = {
      {1, true, true, false},   {2, false, false, false}, {3, false, true, true},
      {4, false, false, false}, {0, true, false, false},  {5, true, false, false},
  };
  const std::array<float, 4> x{150.0f, 2000.0f, 2.0f, 2000.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingWriter listing;
    RecordingWriter console;
    Objective f(savit, flag, FitIo{PointsIn{kDistance, kHeight}, &listing, &console});
    flag.mode = c.mode;
    savit.set_points({}, {});  // 5 again only when the points are taken from the input
    f(4, x);
    EXPECT_EQ(flag.mode, kModeEvaluate);
    EXPECT_EQ(savit.npoints(), c.reads_points ? 5 : 0);
    EXPECT_EQ(!console.records().empty(), c.shows_console);
    EXPECT_EQ(!listing.records().empty(), c.shows_listing);
  }
}

TEST_F(ObjectiveAdapter, ReturnsTheMisfitRoundedToSingleAndCountsThePass) {
  struct Case {
    std::array<float, 4> x;
    double misfit;  // as the fit table's best minimum line shows it
  };
  const Case cases[] = {
      {{150.0f, 2000.0f, 2.0f, 2000.0f}, 6.95536},
      {{150.0f, 2000.0f, 2.21101f, 3280.19556f}, 0.671233e-02},
  };
  Objective f(savit, flag);
  for (const Case& c : cases) {
    const std::array<double, 4> widened{c.x[0], c.x[1], c.x[2], c.x[3]};
    double misfit = 0.0;
    fcn(4, misfit, widened, kModeEvaluate, FitIo{}, savit);
    const std::int32_t passes = savit.npass;
    const float value = f(4, c.x);
    EXPECT_EQ(value, static_cast<float>(misfit));
    EXPECT_NEAR(value, c.misfit, c.misfit * 1e-5);
    EXPECT_EQ(savit.npass, passes + 1);
  }
}

TEST_F(ObjectiveAdapter, PassesAMisfitThatIsNotANumberOn) {
  savit.set_points({}, {});
  Objective f(savit, flag);
  EXPECT_TRUE(std::isnan(f(4, std::array<float, 4>{150.0f, 2000.0f, 2.0f, 2000.0f})));
}

}  // namespace
}  // namespace tarnfit::model
