// The refinement: known answers from noise-free profiles of chosen shapes, its
// limits, its standard errors against an independent finite-difference
// estimate, and the profiles it cannot refine.
#include "refine/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tarnfit::refine {
namespace {

struct Shape {
  double relief, axmax, expo, scale;
};

double hill(double x, const Shape& s) {
  return (1.0 - std::pow(x / s.axmax, s.expo)) / (1.0 + std::pow(x / s.scale, s.expo));
}

struct Points {
  std::vector<float> distance;
  std::vector<float> height;
};

// n points from the centre to AXMAX of the shape, heights to single precision,
// with normal noise of `noise` times RELIEF.
Points profile_of(const Shape& shape, int n, double noise = 0.0, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Points p;
  for (int i = 0; i < n; ++i) {
    const double x = shape.axmax * i / (n - 1);
    p.distance.push_back(static_cast<float>(x));
    p.height.push_back(static_cast<float>(shape.relief * (hill(x, shape) + noise * normal(random))));
  }
  return p;
}

TEST(Refine, NoiseFreeProfilesComeBackToTheirShape) {
  struct Case {
    Shape shape;
    float start_expo, start_scale;  // a search's point, off the shape
  };
  const Case cases[] = {
      {{150.0, 2000.0, 2.21101, 3280.2}, 2.0f, 2000.0f},
      {{240.0, 600.0, 1.3, 410.0}, 2.0f, 600.0f},
      {{18.0, 1500.0, 3.6, 2500.0}, 1.0f, 200.0f},
      {{0.35, 6.0, 0.7, 0.9}, 5.0f, 40.0f},         // kilometres and a low EXPO
      {{3000.0, 1.0e5, 7.5, 8.0e4}, 2.0f, 1.0e5f},  // a steep exponent
  };
  for (const Case& c : cases) {
    const Points p = profile_of(c.shape, 40);
    const Refined r = refine(p.distance, p.height, static_cast<float>(c.shape.relief),
                             static_cast<float>(c.shape.axmax), c.start_expo, c.start_scale);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_NEAR(r.params[kExpo], c.shape.expo, 1e-4 * c.shape.expo) << c.shape.expo;
    EXPECT_NEAR(r.params[kScale], c.shape.scale, 1e-4 * c.shape.scale) << c.shape.expo;
    EXPECT_EQ(r.params[kRelief], static_cast<float>(c.shape.relief));
    EXPECT_EQ(r.params[kAxmax], static_cast<float>(c.shape.axmax));
    // Only the rounding of the heights to single precision is left.
    EXPECT_LT(r.misfit, 1e-9);
    EXPECT_LE(r.misfit, r.search_misfit);
    EXPECT_FALSE(r.at_limit[kExpo] || r.at_limit[kScale]);
    ASSERT_EQ(r.residuals.size(), p.distance.size());
    EXPECT_NEAR(r.misfit, misfit(p.distance, p.height, r.params), 1e-15);
  }
}

TEST(Refine, FindsTheOptimumFromAStartInAnotherValley) {
  // From a corner of the box a run alone ends on the plateau of large SCALE,
  // where the denominator hardly matters; the grid's starts reach the shape.
  const Shape shape{100.0, 1000.0, 6.0, 2000.0};
  const Points p = profile_of(shape, 30);
  Options alone;
  alone.grid_starts = 0;
  const Refined single = refine(p.distance, p.height, 100.0f, 1000.0f, 0.11f, 11.0f, alone);
  const Refined full = refine(p.distance, p.height, 100.0f, 1000.0f, 0.11f, 11.0f);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(single.least_squares_runs, 1);
  EXPECT_LE(single.misfit, single.search_misfit);
  EXPECT_GT(single.misfit, 1e-5);
  EXPECT_LT(full.misfit, 1e-9);
  EXPECT_NEAR(full.params[kExpo], 6.0, 1e-4);
  EXPECT_NEAR(full.params[kScale], 2000.0, 0.1);
  EXPECT_GE(full.least_squares_runs, 2);
}

TEST(Refine, PassesOverGridStartsAboveTheMinimumFromTheSearch) {
  // From near the minimum of a noisy profile the first run ends in the deepest
  // valley; every grid point lies above it, so no further run is made, and the
  // result is the minimum that a run from the shape itself reaches.
  const Shape shape{150.0, 2000.0, 2.2, 3300.0};
  const Points p = profile_of(shape, 60, 0.02);
  const Refined quick = refine(p.distance, p.height, 150.0f, 2000.0f, 2.3f, 3000.0f);
  Options alone;
  alone.grid_starts = 0;
  const Refined thorough = refine(p.distance, p.height, 150.0f, 2000.0f, 2.2f, 3300.0f, alone);
  ASSERT_TRUE(quick.ok && thorough.ok);
  EXPECT_EQ(quick.least_squares_runs, 1);
  EXPECT_NEAR(quick.misfit, thorough.misfit, 1e-9 * thorough.misfit);
  EXPECT_NEAR(quick.params[kExpo], thorough.params[kExpo], 1e-5 * thorough.params[kExpo]);
  EXPECT_NEAR(quick.params[kScale], thorough.params[kScale], 1e-4 * thorough.params[kScale]);
}

TEST(Refine, FreesReliefAndAxmaxOnRequest) {
  const Shape shape{120.0, 1800.0, 2.5, 1500.0};
  const Points p = profile_of(shape, 50);
  Options options;
  options.free_relief = options.free_axmax = true;
  const Refined r = refine(p.distance, p.height, 100.0f, 2000.0f, 2.0f, 2000.0f, options);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_NEAR(r.params[kRelief], 120.0, 1e-3);
  EXPECT_NEAR(r.params[kAxmax], 1800.0, 1e-2);
  EXPECT_NEAR(r.params[kExpo], 2.5, 1e-4);
  EXPECT_NEAR(r.params[kScale], 1500.0, 1e-1);
  EXPECT_TRUE(r.free[kRelief] && r.free[kAxmax]);
  // The SCALE box is the start AXMAX's; the free ones stay within their range.
  EXPECT_EQ(r.bounds.lower[kScale], 20.0);
  EXPECT_EQ(r.bounds.lower[kRelief], 10.0);
  EXPECT_EQ(r.bounds.upper[kAxmax], 20000.0);
  EXPECT_TRUE(r.standard_error[kRelief].has_value());
  EXPECT_TRUE(r.standard_error[kAxmax].has_value());
}

// The covariance from an independent estimate: the Jacobian by central
// differences of the residuals, inverted as a 2 × 2 matrix.
TEST(Refine, StandardErrorsAreThoseOfTheLeastSquaresCovariance) {
  const Shape shape{80.0, 900.0, 1.8, 1100.0};
  const Points p = profile_of(shape, 25, 0.02, 11);
  const Refined r = refine(p.distance, p.height, 80.0f, 900.0f, 2.0f, 900.0f);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.standard_error[kExpo] && r.standard_error[kScale] && r.expo_scale_correlation);
  EXPECT_FALSE(r.standard_error[kRelief] || r.standard_error[kAxmax]);

  const auto residual = [&](std::size_t i, double expo, double scale) {
    return p.height[i] / 80.0 - hill(p.distance[i], {80.0, 900.0, expo, scale});
  };
  const double e = r.params[kExpo], s = r.params[kScale];
  const double de = 1e-6 * e, ds = 1e-6 * s;
  double a = 0, b = 0, c = 0, sum = 0;  // JᵀJ = [a b; b c]
  for (std::size_t i = 0; i < p.distance.size(); ++i) {
    const double je = (residual(i, e + de, s) - residual(i, e - de, s)) / (2 * de);
    const double js = (residual(i, e, s + ds) - residual(i, e, s - ds)) / (2 * ds);
    a += je * je, b += je * js, c += js * js;
    sum += residual(i, e, s) * residual(i, e, s);
  }
  const double variance = sum / (static_cast<double>(p.distance.size()) - 2.0);
  const double det = a * c - b * b;
  EXPECT_NEAR(*r.standard_error[kExpo], std::sqrt(variance * c / det), 1e-6 * std::sqrt(variance * c / det));
  EXPECT_NEAR(*r.standard_error[kScale], std::sqrt(variance * a / det), 1e-6 * std::sqrt(variance * a / det));
  EXPECT_NEAR(*r.expo_scale_correlation, -b / std::sqrt(a * c), 1e-6);
}

TEST(Refine, ParameterAtItsLimitHasNoStandardError) {
  // A shape with an exponent far above the box: EXPO ends on its upper bound.
  const Points p = profile_of({50.0, 500.0, 25.0, 600.0}, 30);
  const Refined r = refine(p.distance, p.height, 50.0f, 500.0f, 2.0f, 500.0f);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params[kExpo], 10.0);
  EXPECT_TRUE(r.at_limit[kExpo]);
  EXPECT_FALSE(r.standard_error[kExpo]);
  EXPECT_FALSE(r.expo_scale_correlation);
  EXPECT_LE(r.misfit, r.search_misfit);
}

TEST(Refine, SingularOrTooFewPointsLeaveTheErrorsEmpty) {
  // Every point at the centre: s(0) = 1 whatever EXPO and SCALE, so JᵀJ is 0.
  const std::vector<float> centre{0.0f, 0.0f, 0.0f, 0.0f};
  const std::vector<float> heights{10.0f, 9.0f, 11.0f, 10.0f};
  const Refined flat = refine(centre, heights, 10.0f, 100.0f, 2.0f, 100.0f);
  ASSERT_TRUE(flat.ok);
  EXPECT_FALSE(flat.standard_error[kExpo] || flat.standard_error[kScale] || flat.expo_scale_correlation);

  const std::vector<float> two_x{0.0f, 50.0f};
  const std::vector<float> two_h{10.0f, 6.0f};
  const Refined two = refine(two_x, two_h, 10.0f, 100.0f, 2.0f, 100.0f);
  ASSERT_TRUE(two.ok);
  EXPECT_FALSE(two.standard_error[kExpo] || two.standard_error[kScale]);
}

TEST(Refine, ProfilesItCannotRefineSayWhy) {
  const std::vector<float> x{0.0f, 50.0f, 100.0f};
  const std::vector<float> negative{-10.0f, 50.0f, 100.0f};
  const std::vector<float> h{10.0f, 6.0f, 0.0f};
  struct Case {
    std::vector<float> distance;
    float relief, axmax, expo;
    const char* reason;
  };
  const Case cases[] = {
      {negative, 10.0f, 100.0f, 2.0f, "distance below zero"},
      {x, 0.0f, 100.0f, 2.0f, "RELIEF"},
      {x, 10.0f, -100.0f, 2.0f, "AXMAX"},
      {x, 10.0f, 100.0f, NAN, "EXPO"},
      {{}, 10.0f, 100.0f, 2.0f, "no points"},
  };
  for (const Case& c : cases) {
    const std::vector<float> height(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(c.distance.size()));
    const Refined r = refine(c.distance, height, c.relief, c.axmax, c.expo, 100.0f);
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_NE(r.failure.find(c.reason), std::string::npos) << r.failure;
    if (!std::isnan(c.expo)) {
      EXPECT_EQ(r.params[kExpo], static_cast<double>(c.expo)) << c.reason;
    }
  }
}

}  // namespace
}  // namespace tarnfit::refine
