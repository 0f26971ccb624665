// The refinement: known answers from noise-free profiles of chosen shapes, its
// limits, its standard errors against an independent finite-difference
// estimate, and the profiles it cannot refine.
#include "refine/refine.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using Points = Profile;

Parameters<double> start_of(double relief, double axmax, double expo, double scale) {
  return {relief, axmax, expo, scale};
}

// n points from the centre to AXMAX of the shape, heights to single precision,
// with normal noise of `noise` times RELIEF.
Points profile_of(const Shape& shape, int n, double noise = 0.0, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Points p;
  p.relief = static_cast<float>(shape.relief);
  p.axmax = static_cast<float>(shape.axmax);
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
    const Refined r = refine(p, start_of(static_cast<float>(c.shape.relief), static_cast<float>(c.shape.axmax),
                                         c.start_expo, c.start_scale));
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_NEAR(r.params.expo, c.shape.expo, 1e-4 * c.shape.expo) << c.shape.expo;
    EXPECT_NEAR(r.params.scale, c.shape.scale, 1e-4 * c.shape.scale) << c.shape.expo;
    EXPECT_EQ(r.params.relief, static_cast<float>(c.shape.relief));
    EXPECT_EQ(r.params.axmax, static_cast<float>(c.shape.axmax));
    // Only the rounding of the heights to single precision is left.
    EXPECT_LT(r.misfit, 1e-9);
    EXPECT_LE(r.misfit, r.search_misfit);
    EXPECT_FALSE(r.at_limit.expo || r.at_limit.scale);
    ASSERT_EQ(r.residuals.size(), p.distance.size());
    EXPECT_NEAR(r.misfit, misfit(p, r.params), 1e-15);
    EXPECT_TRUE(r.solver.usable && r.solver.converged) << r.solver.stop;
    EXPECT_GT(r.solver.iterations, 0);
  }
}

// The lowest misfit on a dense grid over the whole box (both limits of each
// parameter included), RELIEF and AXMAX held: an upper bound of the bounded
// minimum, made without the refinement's own code.
double dense_grid_minimum(const Profile& p, int values = 301) {
  double best = INFINITY;
  for (int i = 0; i < values; ++i) {
    const double expo = 0.1 * std::pow(100.0, static_cast<double>(i) / (values - 1));
    for (int j = 0; j < values; ++j) {
      const double scale = p.axmax / 100.0 * std::pow(1e4, static_cast<double>(j) / (values - 1));
      double sum = 0.0;
      for (std::size_t k = 0; k < p.distance.size(); ++k) {
        const double r = p.height[k] / p.relief - hill(p.distance[k], {p.relief, p.axmax, expo, scale});
        sum += r * r;
      }
      best = std::min(best, 1000.0 * sum / static_cast<double>(p.distance.size()));
    }
  }
  return best;
}

Profile from_heights(const std::vector<float>& height, float length) {
  Profile p;
  p.axmax = length;
  for (std::size_t i = 0; i < height.size(); ++i) {
    p.distance.push_back(length * static_cast<float>(i) / static_cast<float>(height.size() - 1));
  }
  p.height = height;
  p.relief = *std::max_element(height.begin(), height.end());
  return p;
}

// Profiles whose minimum lies away from the search's valley, on an edge or in
// a corner of the box, or that are not hill-shaped at all; from a search-like
// point and from the corners, the refinement ends at the lowest misfit of the
// whole box.
TEST(Refine, FindsTheLowestMisfitOfTheWholeBox) {
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto shaped = [&](const Shape& shape, int n, double noise, double bump = 0.0) {
    Profile p = profile_of(shape, n);
    for (std::size_t i = 0; i < p.distance.size(); ++i) {
      const double x = p.distance[i] / shape.axmax;
      p.height[i] = static_cast<float>(
          p.height[i] + shape.relief * (noise * normal(random) + bump * std::exp(-std::pow((x - 0.9) / 0.1, 2))));
    }
    return p;
  };
  struct Case {
    const char* what;
    Profile profile;
  };
  std::vector<Case> cases = {
      // A radial profile of an elevation model (heights above its lowest): the
      // search ends in a valley at SCALE = 100 AXMAX, the minimum lies at EXPO
      // = 10 with SCALE near AXMAX.
      {"terrain", from_heights({4, 3, 5, 7, 8, 7, 3, 0, 0, 0, 1}, 782.83f)},
      {"slope", from_heights({12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 900.0f)},
      {"rising from the foot", from_heights({0, 1, 2.5f, 4, 5, 7, 8.5f, 9, 11, 12}, 500.0f)},
      {"flat then falling", from_heights({10, 10, 10.1f, 10, 9.9f, 10, 10, 3, 0.5f, 0}, 400.0f)},
      {"neighbouring hill", shaped({40.0, 1200.0, 2.5, 1500.0}, 20, 0.02, 0.6)},
      {"heavy noise", shaped({25.0, 800.0, 1.7, 600.0}, 15, 0.3)},
      {"low EXPO, SCALE at its upper limit", shaped({60.0, 1000.0, 0.104, 1.0e5}, 18, 0.01)},
      {"high EXPO, small SCALE", shaped({60.0, 1000.0, 9.0, 12.0}, 16, 0.01)},
  };
  const float a = 1.0f;  // the corners, relative to AXMAX
  const std::pair<float, float> starts[] = {
      {1.3f, 2.6f * a}, {0.1f, 0.01f * a}, {10.0f, 100.0f * a}, {0.1f, 100.0f * a}};
  for (const Case& c : cases) {
    const double reference = dense_grid_minimum(c.profile);
    for (const auto& [expo, scale] : starts) {
      const Refined r = refine(c.profile, start_of(c.profile.relief, c.profile.axmax, expo, scale * c.profile.axmax));
      ASSERT_TRUE(r.ok) << c.what << ": " << r.failure;
      EXPECT_LE(r.misfit, reference * (1.0 + 1e-6)) << c.what << " from " << expo << ", " << scale;
      EXPECT_LE(r.misfit, r.search_misfit) << c.what;
    }
  }
}

// The same profile's search stopping in another valley: a run from its point
// alone ends in that valley; the grid's basins lead to the lower one.
TEST(Refine, RunsFromTheBasinsOfTheGridLeaveTheSearchsValley) {
  const Profile p = from_heights({4, 3, 5, 7, 8, 7, 3, 0, 0, 0, 1}, 782.83f);
  const Refined single = refine(p, start_of(8, 782.83f, 1.2985055f, 2045.0208f), {.grid_starts = 0});
  const Refined full = refine(p, start_of(8, 782.83f, 1.2985055f, 2045.0208f));
  ASSERT_TRUE(single.ok && full.ok);
  EXPECT_EQ(single.least_squares_runs, 1);
  EXPECT_GE(full.least_squares_runs, 2);
  EXPECT_GT(single.misfit, 1.2 * full.misfit);
  EXPECT_EQ(full.params.expo, 10.0);
  EXPECT_TRUE(full.at_limit.expo && !full.at_limit.scale);
  EXPECT_TRUE(full.standard_error.scale && !full.standard_error.expo);
}

TEST(Refine, FreesReliefAndAxmaxOnRequest) {
  const Shape shape{120.0, 1800.0, 2.5, 1500.0};
  const Points p = profile_of(shape, 50);
  Options options;
  options.free_relief = options.free_axmax = true;
  const Refined r = refine(p, start_of(100.0f, 2000.0f, 2.0f, 2000.0f), options);
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_NEAR(r.params.relief, 120.0, 1e-3);
  EXPECT_NEAR(r.params.axmax, 1800.0, 1e-2);
  EXPECT_NEAR(r.params.expo, 2.5, 1e-4);
  EXPECT_NEAR(r.params.scale, 1500.0, 1e-1);
  EXPECT_TRUE(r.free.relief && r.free.axmax);
  // The SCALE box is the start AXMAX's; the free ones stay within their range.
  EXPECT_EQ(r.bounds.lower.scale, 20.0);
  EXPECT_EQ(r.bounds.lower.relief, 10.0);
  EXPECT_EQ(r.bounds.upper.axmax, 20000.0);
  EXPECT_TRUE(r.standard_error.relief.has_value());
  EXPECT_TRUE(r.standard_error.axmax.has_value());
}

// The covariance from an independent estimate: the Jacobian by central
// differences of the residuals, inverted as a 2 × 2 matrix.
TEST(Refine, StandardErrorsAreThoseOfTheLeastSquaresCovariance) {
  const Shape shape{80.0, 900.0, 1.8, 1100.0};
  const Points p = profile_of(shape, 25, 0.02, 11);
  const Refined r = refine(p, start_of(80.0f, 900.0f, 2.0f, 900.0f));
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.standard_error.expo && r.standard_error.scale && r.expo_scale_correlation);
  EXPECT_FALSE(r.standard_error.relief || r.standard_error.axmax);

  const auto residual = [&](std::size_t i, double expo, double scale) {
    return p.height[i] / 80.0 - hill(p.distance[i], {80.0, 900.0, expo, scale});
  };
  const double e = r.params.expo, s = r.params.scale;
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
  EXPECT_NEAR(*r.standard_error.expo, std::sqrt(variance * c / det), 1e-6 * std::sqrt(variance * c / det));
  EXPECT_NEAR(*r.standard_error.scale, std::sqrt(variance * a / det), 1e-6 * std::sqrt(variance * a / det));
  EXPECT_NEAR(*r.expo_scale_correlation, -b / std::sqrt(a * c), 1e-6);
}

TEST(Refine, ParameterAtItsLimitHasNoStandardError) {
  // A shape with an exponent far above the box: EXPO ends on its upper bound.
  const Points p = profile_of({50.0, 500.0, 25.0, 600.0}, 30);
  const Refined r = refine(p, start_of(50.0f, 500.0f, 2.0f, 500.0f));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.expo, 10.0);
  EXPECT_TRUE(r.at_limit.expo);
  EXPECT_FALSE(r.standard_error.expo);
  EXPECT_FALSE(r.expo_scale_correlation);
  EXPECT_LE(r.misfit, r.search_misfit);
}

Profile points(std::vector<float> distance, std::vector<float> height, float relief = 10.0f, float axmax = 100.0f) {
  Profile profile;
  profile.relief = relief;
  profile.axmax = axmax;
  profile.distance = std::move(distance);
  profile.height = std::move(height);
  return profile;
}

TEST(Refine, SingularOrTooFewPointsLeaveTheErrorsEmpty) {
  // Every point at the centre: s(0) = 1 whatever EXPO and SCALE, so JᵀJ is 0.
  const Refined flat = refine(points({0.0f, 0.0f, 0.0f, 0.0f}, {10.0f, 9.0f, 11.0f, 10.0f}), start_of(10, 100, 2, 100));
  ASSERT_TRUE(flat.ok);
  EXPECT_FALSE(flat.standard_error.expo || flat.standard_error.scale || flat.expo_scale_correlation);

  const Refined two = refine(points({0.0f, 50.0f}, {10.0f, 6.0f}), start_of(10, 100, 2, 100));
  ASSERT_TRUE(two.ok);
  EXPECT_FALSE(two.standard_error.expo || two.standard_error.scale);
}

TEST(Refine, ProfilesAndOptionsItCannotRefineSayWhy) {
  const std::vector<float> x{0.0f, 50.0f, 100.0f};
  const std::vector<float> h{10.0f, 6.0f, 0.0f};
  struct Case {
    Profile profile;
    Parameters<double> start;
    Options options;
    const char* reason;
  };
  const Case cases[] = {
      {points({-10.0f, 50.0f, 100.0f}, h), start_of(10, 100, 2, 100), {}, "distance below zero"},
      {points(x, h), start_of(0, 100, 2, 100), {}, "RELIEF"},
      {points(x, h), start_of(10, -100, 2, 100), {}, "AXMAX"},
      {points(x, h), start_of(10, 100, NAN, 100), {}, "EXPO"},
      {points({}, {}), start_of(10, 100, 2, 100), {}, "no points"},
      // More distances than heights: nothing may be read past the heights.
      {points({0, 10, 20, 30, 40, 50}, {10, 9, 8}), start_of(10, 100, 2, 100), {}, "differ in number (6 and 3)"},
      {points({0, 10}, {10, 9, 8}), start_of(10, 100, 2, 100), {}, "differ in number (2 and 3)"},
      {points(x, h), start_of(10, 100, 2, 100), {.max_iterations = 0}, "max_iterations must be at least 1 (it is 0)"},
      {points(x, h), start_of(10, 100, 2, 100), {.max_iterations = -1}, "max_iterations must be at least 1 (it is -1)"},
      {points(x, h), start_of(10, 100, 2, 100), {.grid_starts = -1}, "grid_starts must not be below 0"},
  };
  for (const Case& c : cases) {
    const Refined r = refine(c.profile, c.start, c.options);
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_NE(r.failure.find(c.reason), std::string::npos) << r.failure;
    EXPECT_EQ(r.failure, c.options.validate().empty() ? r.failure : c.options.validate());
    // The values stay the search's.
    EXPECT_TRUE(r.params == c.start || std::isnan(c.start.expo)) << c.reason;
  }
  EXPECT_EQ(Options{}.validate(), "");
  EXPECT_TRUE(std::isnan(misfit(points({0, 10, 20, 30, 40, 50}, {10, 9, 8}), start_of(10, 100, 2, 100))));
}

TEST(Refine, OneIterationStopsAtTheLimitAndSaysSo) {
  const Points p = profile_of({80.0, 900.0, 1.8, 1100.0}, 25, 0.02, 11);
  const Refined r = refine(p, start_of(80, 900, 4.0, 300.0), {.grid_starts = 0, .max_iterations = 1});
  ASSERT_TRUE(r.ok) << r.failure;
  EXPECT_TRUE(r.solver.usable);
  EXPECT_FALSE(r.solver.converged);
  EXPECT_EQ(r.solver.iterations, 1);
  EXPECT_EQ(r.solver.stop, "the iteration limit was reached");
  EXPECT_LE(r.misfit, r.search_misfit);
}

// A parameter a little inside its limit is not at it: it keeps its standard
// error. The at-limit tolerance must be far below 1e-5 of the bound.
TEST(Refine, APointJustInsideALimitIsNotAtIt) {
  struct Case {
    Shape shape;
    bool expo_inside;  // else SCALE
  };
  const Case cases[] = {
      {{50.0, 500.0, 10.0 * (1.0 - 2e-5), 700.0}, true},
      {{50.0, 500.0, 0.1 * (1.0 + 2e-5), 800.0}, true},
      {{50.0, 500.0, 2.0, 5.0 * (1.0 + 2e-5)}, false},
  };
  for (const Case& c : cases) {
    const Points p = profile_of(c.shape, 40);
    const Refined r = refine(p, start_of(50, 500, 2.0, 500.0));
    ASSERT_TRUE(r.ok) << r.failure;
    const double value = c.expo_inside ? r.params.expo : r.params.scale;
    const double truth = c.expo_inside ? c.shape.expo : c.shape.scale;
    EXPECT_NEAR(value, truth, 5e-6 * truth);
    EXPECT_FALSE(r.at_limit.expo || r.at_limit.scale) << value;
    EXPECT_TRUE(r.standard_error.expo && r.standard_error.scale) << value;
  }
}

TEST(Refine, QuantilesAreThoseOfTheTables) {
  struct Case {
    double probability, degrees, value;  // from printed tables of t and F
  };
  const Case t_cases[] = {{0.975, 1, 12.7062}, {0.975, 6, 2.44691}, {0.975, 10, 2.22814}, {0.975, 18, 2.10092}};
  for (const Case& c : t_cases) EXPECT_NEAR(t_quantile(c.probability, c.degrees), c.value, 5e-5) << c.degrees;
  const Case f_cases[] = {{0.95, 6, 5.98738}, {0.95, 10, 4.96460}, {0.95, 18, 4.41387}};
  for (const Case& c : f_cases) EXPECT_NEAR(f_quantile(c.probability, 1, c.degrees), c.value, 5e-5) << c.degrees;
}

// t intervals: the standard error times t(0.975, n - 2); 12 points here, so
// 2.22814 from the table.
TEST(Refine, TIntervalsAreTheStandardErrorTimesStudentsT) {
  const Points p = profile_of({80.0, 900.0, 1.8, 1100.0}, 12, 0.02, 11);
  const Refined r = refine(p, start_of(80, 900, 2.0, 900.0));
  ASSERT_TRUE(r.ok && r.interval.expo && r.interval.scale && r.standard_error.expo);
  EXPECT_NEAR(r.interval.expo->high - r.params.expo, 2.22814 * *r.standard_error.expo, 1e-4 * *r.standard_error.expo);
  EXPECT_NEAR(r.params.scale - r.interval.scale->low, 2.22814 * *r.standard_error.scale,
              1e-4 * *r.standard_error.scale);
  EXPECT_FALSE(r.interval.relief || r.interval.axmax);
  // The root mean square of the residuals in metres.
  const Shape fitted{r.params.relief, r.params.axmax, r.params.expo, r.params.scale};
  double squares = 0.0;
  for (std::size_t i = 0; i < p.distance.size(); ++i) {
    const double residual = p.height[i] - fitted.relief * hill(p.distance[i], fitted);
    squares += residual * residual;
  }
  EXPECT_NEAR(r.rmse, std::sqrt(squares / static_cast<double>(p.distance.size())), 1e-9 * r.rmse);
}

// The profile misfit by brute force: SCALE (or EXPO) over a dense grid in its
// logarithm over the whole box, then a golden-section polish around the best.
double brute_profile(const Profile& p, bool expo_held, double value) {
  const auto at = [&](double other) {
    const Shape s{p.relief, p.axmax, expo_held ? value : other, expo_held ? other : value};
    double sum = 0.0;
    for (std::size_t i = 0; i < p.distance.size(); ++i) {
      const double r = p.height[i] / p.relief - hill(p.distance[i], s);
      sum += r * r;
    }
    return 1000.0 * sum / static_cast<double>(p.distance.size());
  };
  const double lo = expo_held ? std::log(p.axmax / 100.0) : std::log(0.1);
  const double hi = expo_held ? std::log(p.axmax * 100.0) : std::log(10.0);
  constexpr int kValues = 500;
  int best = 0;
  double best_misfit = INFINITY;
  for (int i = 0; i <= kValues; ++i) {
    const double m = at(std::exp(lo + (hi - lo) * i / kValues));
    if (m < best_misfit) best_misfit = m, best = i;
  }
  double a = lo + (hi - lo) * std::max(best - 1, 0) / kValues,
         b = lo + (hi - lo) * std::min(best + 1, kValues) / kValues;
  for (int i = 0; i < 60; ++i) {
    const double c = b - 0.618033988749895 * (b - a), d = a + 0.618033988749895 * (b - a);
    if (at(std::exp(c)) < at(std::exp(d)))
      b = d;
    else
      a = c;
  }
  return std::min(best_misfit, at(std::exp(0.5 * (a + b))));
}

// The end of the interval by brute force: from the best value outward in small
// steps of the logarithm until the profile misfit passes the bound, then
// bisected; the bound itself where it never does.
double brute_end(const Profile& p, bool expo, double best, double bound, double target) {
  const double span = std::log(bound / best);
  double inside = 0.0, outside = NAN;
  for (int i = 1; i <= 100; ++i) {
    const double t = span * i / 100;
    if (brute_profile(p, expo, best * std::exp(t)) > target) {
      outside = t;
      break;
    }
    inside = t;
  }
  if (std::isnan(outside)) return bound;
  for (int i = 0; i < 40; ++i) {
    const double middle = 0.5 * (inside + outside);
    (brute_profile(p, expo, best * std::exp(middle)) > target ? outside : inside) = middle;
  }
  return best * std::exp(0.5 * (inside + outside));
}

TEST(Refine, ProfileIntervalsAgreeWithABruteForceScan) {
  struct Case {
    const char* what;
    Profile profile;
  };
  const Case cases[] = {
      {"a noisy hill", profile_of({80.0, 900.0, 1.8, 1100.0}, 14, 0.03, 11)},
      {"a steep hill", profile_of({50.0, 500.0, 6.0, 450.0}, 10, 0.02, 4)},
      // SCALE far above AXMAX: its upper end is the box's limit.
      {"a plateau of SCALE", profile_of({60.0, 1000.0, 1.5, 40000.0}, 12, 0.02, 9)},
  };
  int limits = 0;
  for (const Case& c : cases) {
    const Refined r = refine(c.profile, start_of(c.profile.relief, c.profile.axmax, 2.0, c.profile.axmax),
                             {.intervals = IntervalMethod::profile});
    ASSERT_TRUE(r.ok && r.interval.expo && r.interval.scale) << c.what;
    const double n = static_cast<double>(c.profile.distance.size());
    const double target = r.misfit * (1.0 + f_quantile(0.95, 1, n - 2) / (n - 2));
    const std::pair<const Interval&, bool> parameters[] = {{*r.interval.expo, true}, {*r.interval.scale, false}};
    for (const auto& [interval, expo] : parameters) {
      const double best = expo ? r.params.expo : r.params.scale;
      const double lower = expo ? 0.1 : c.profile.axmax / 100.0, upper = expo ? 10.0 : c.profile.axmax * 100.0;
      const double low = brute_end(c.profile, expo, best, lower, target);
      const double high = brute_end(c.profile, expo, best, upper, target);
      EXPECT_NEAR(interval.low, low, 1e-4 * low) << c.what << (expo ? " EXPO" : " SCALE");
      EXPECT_NEAR(interval.high, high, 1e-4 * high) << c.what << (expo ? " EXPO" : " SCALE");
      EXPECT_EQ(interval.low_at_limit, low == lower) << c.what;
      EXPECT_EQ(interval.high_at_limit, high == upper) << c.what;
      EXPECT_LT(interval.low, best);
      limits += interval.high_at_limit;
    }
  }
  EXPECT_GE(limits, 1);  // the plateau's SCALE
}

}  // namespace
}  // namespace tarnfit::refine
