// The plain evaluation takes a faster way than the model's steps; its misfit
// must be the steps' misfit bit for bit, for any profile and parameters.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "host/usable_cores.h"
#include "model/fast_fit.h"
#include "model/fcn.h"
#include "support/evaluation_code.h"

namespace tarnfit::model {

// Where a failure shows the evaluation code; outside the unnamed namespace, so
// that argument-dependent lookup finds it beside the type.
static const char* code_name(EvaluationCode code) {
  switch (code) {
    case EvaluationCode::fastest: return "Fastest";
    case EvaluationCode::avx512: return "Avx512";
    case EvaluationCode::avx2: return "Avx2";
    case EvaluationCode::scalar: return "Scalar";
  }
  return "?";
}

static void PrintTo(EvaluationCode code, std::ostream* os) { *os << code_name(code); }

namespace {

// The model's steps, point by point.
double misfit_by_the_steps(std::span<const float> distance, std::span<const float> height,
                           const std::array<double, 4>& params) {
  const auto relief = static_cast<float>(params[0]);
  const auto axmax = static_cast<float>(params[1]);
  const auto expo = static_cast<float>(params[2]);
  const auto scale = static_cast<float>(params[3]);
  double sum = 0.0;
  for (std::size_t i = 0; i < distance.size(); ++i) {
    const float a = real_power(distance[i] / axmax, expo);
    const float b = real_power(distance[i] / scale, expo);
    const float h = height[i] / relief;
    const float s = static_cast<float>((1.0 - static_cast<double>(a)) / (1.0 + static_cast<double>(b)));
    const double difference = static_cast<double>(h) - static_cast<double>(s);
    sum = sum + difference * difference;
  }
  return (sum * 1000.0) / static_cast<double>(distance.size());
}

// Each test runs with the scalar code, the AVX2 code (skipped on a processor
// without it) and the fastest code of this processor.
class PlainEvaluation : public ::testing::TestWithParam<EvaluationCode> {
 protected:
  void SetUp() override {
    if (!testing::processor_runs(GetParam())) GTEST_SKIP() << testing::lacking(GetParam());
    forced_.emplace(GetParam());
  }

  void set_profile(int points, float axmax, std::mt19937_64& random, bool awkward) {
    distance.clear();
    height.clear();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < points; ++i) {
      float x = axmax * static_cast<float>(i) / static_cast<float>(points - 1);
      if (awkward && i % 7 == 3) x = -x;                      // a negative distance
      if (awkward && i % 11 == 5) x = std::ldexp(x, -140);    // a subnormal distance
      if (awkward && i % 13 == 6) x = std::ldexp(1.0f, 100);  // far beyond AXMAX
      distance.push_back(x);
      height.push_back(150.0f * unit(random));
    }
    take_profile();
  }

  void take_profile() {
    savit.set_points(distance, height);
    savit.best_misfit = kBestMisfitStart;
  }

  void expect_same_misfit(const std::array<double, 4>& params) {
    double misfit = 0.0;
    fcn(4, misfit, params, kModeEvaluate, {}, savit);
    const double expected = misfit_by_the_steps(distance, height, params);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(misfit));
    } else {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(misfit), std::bit_cast<std::uint64_t>(expected))
          << "EXPO " << params[2] << " SCALE " << params[3] << " AXMAX " << params[1];
    }
  }

  std::vector<float> distance;
  std::vector<float> height;
  Savit savit;

 private:
  std::optional<testing::ForcedEvaluationCode> forced_;
};

TEST_P(PlainEvaluation, GivesTheMisfitOfTheStepsOverTheSearchRange) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> expo(0.1, 10.0);
  std::uniform_real_distribution<double> log_scale(std::log(20.0), std::log(200000.0));
  for (const int points : {1, 5, 50, 2000}) {
    set_profile(points, 2000.0f, random, false);
    for (int trial = 0; trial < 4000 / points + 20; ++trial) {
      expect_same_misfit({150.0, 2000.0, expo(random), std::exp(log_scale(random))});
    }
  }
}

TEST_P(PlainEvaluation, GivesTheMisfitOfTheStepsForAwkwardProfilesAndParameters) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> expo(-16.0, 16.0);
  std::uniform_real_distribution<double> log2_scale(-150.0, 130.0);
  for (const float axmax : {2000.0f, 1e-30f, 1e30f, -5.0f}) {
    set_profile(60, axmax, random, true);
    for (int trial = 0; trial < 300; ++trial) {
      expect_same_misfit({150.0, axmax, expo(random), std::exp2(log2_scale(random))});
    }
    // Whole exponents, a negative SCALE, special values.
    for (const double e : {2.0, 7.0, 8.0, -3.0, 0.0, 16.5}) expect_same_misfit({150.0, axmax, e, 3000.0});
    expect_same_misfit({150.0, axmax, 2.5, -3000.0});
    expect_same_misfit({150.0, axmax, std::nan(""), 3000.0});
    expect_same_misfit({150.0, axmax, 2.5, INFINITY});
  }
}

// A distance of 0 (either sign), and a positive one whose u = distance / AXMAX
// is 0, have their powers set apart from the others: in any block, for EXPO of
// either sign.
TEST_P(PlainEvaluation, GivesTheMisfitOfTheStepsWhereBasesAreZero) {
  std::mt19937_64 random(13);
  set_profile(700, 2000.0f, random, false);
  for (const std::size_t i : {0u, 1u, 255u, 256u, 300u, 699u}) distance[i] = (i % 2 == 0) ? 0.0f : -0.0f;
  for (const std::size_t i : {2u, 257u, 698u}) distance[i] = 1e-44f;  // u = 0, v = 0 for SCALE above 2^3
  take_profile();
  for (const double expo : {2.21101, 0.1, 9.75, -1.5, -0.1}) {
    for (const double scale : {3000.0, 0.5, 1e30}) expect_same_misfit({150.0, 2000.0, expo, scale});
  }
}

// Whole profiles and last blocks of every length around the fewest points of a
// block that the AVX-512 code takes (kLeastPointsForAvx512) and that derives v's
// power (kLeastPointsToDerive), with powers that the fast power leaves undecided
// in each: distances t^2 whose power 1.5 is t^3, a midpoint between two floats.
TEST_P(PlainEvaluation, GivesTheMisfitOfTheStepsForShortBlocksWithUndecidedPowers) {
  std::vector<float> midpoints;
  for (const double t : {257.0, 259.0, 261.0, 263.0, 319.0, 321.0}) {
    for (const int k : {-1, 0, 1, 2}) midpoints.push_back(static_cast<float>(std::ldexp(t * t, 2 * k)));
  }
  std::mt19937_64 random(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<double> expo(0.1, 10.0);
  std::vector<int> lengths;
  for (int n = 1; n <= 24; ++n) lengths.push_back(n);
  for (const int n : {1, 7, 8, 12, 13, 15, 16, 17}) lengths.push_back(static_cast<int>(blocks::kBlockSize) + n);
  for (const int points : lengths) {
    distance.clear();
    height.clear();
    for (int i = 0; i < points; ++i) {
      distance.push_back(i % 3 == 2 ? 3.0f * 1e6f * unit(random) : midpoints[static_cast<std::size_t>(i) % 24]);
      height.push_back(unit(random));
    }
    take_profile();
    for (const auto& [axmax, scale] : {std::pair{1.0, 3.0}, std::pair{3.0, 1.0}}) {
      expect_same_misfit({1.0, axmax, 1.5, scale});
      for (int trial = 0; trial < 5; ++trial)
        expect_same_misfit({1.0, axmax, expo(random), scale * 1e5 * unit(random)});
    }
  }
}

TEST_P(PlainEvaluation, FollowsAChangedProfileAndChangedHeldParameters) {
  std::mt19937_64 random(9);
  set_profile(40, 2000.0f, random, false);
  expect_same_misfit({150.0, 2000.0, 2.3, 3000.0});
  distance[17] = 1234.5f;  // a new profile of the same length
  take_profile();
  expect_same_misfit({150.0, 2000.0, 2.3, 3000.0});
  height[3] = -20.0f;
  take_profile();
  expect_same_misfit({150.0, 2000.0, 2.3, 3000.0});
  expect_same_misfit({90.0, 2000.0, 2.3, 3000.0});  // RELIEF changed
  expect_same_misfit({90.0, 1500.0, 2.3, 3000.0});  // AXMAX changed
  set_profile(10, 700.0f, random, false);           // a shorter profile
  expect_same_misfit({90.0, 700.0, 2.3, 300.0});
}

// A distance of every kind the evaluation meets: zero, subnormal, ordinary ones
// around AXMAX, and where wanted negative and huge ones (mostly making the sum
// not a number).
float awkward_distance(std::mt19937_64& random, float axmax, bool negative_and_huge = true) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<std::uint32_t> subnormal(1, 0x007FFFFF);
  std::uniform_real_distribution<float> log2_huge(60.0f, 127.9f);
  switch (kind(random)) {
    case 0: return unit(random) < 0.5f ? 0.0f : -0.0f;  // either zero
    case 1: return (negative_and_huge ? -axmax : axmax) * unit(random);
    case 2: return std::bit_cast<float>(subnormal(random));
    case 3: return negative_and_huge ? std::exp2(log2_huge(random)) : axmax * unit(random);
    default: return axmax * 1.2f * unit(random);
  }
}

// The model's shape value of one point.
float shape_by_the_steps(float x, float axmax, float expo, float scale) {
  const float a = real_power(x / axmax, expo);
  const float b = real_power(x / scale, expo);
  return static_cast<float>((1.0 - static_cast<double>(a)) / (1.0 + static_cast<double>(b)));
}

bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Point by point, so that a point whose value is not a number hides no other:
// AXMAX of every kind, SCALE at its limits and where (AXMAX / SCALE)^EXPO is
// near 2^1000 or 2^-1000 (v's power derived from a u's power far out of range),
// |log2 u| on both sides of 62.5, EXPO near 16 and tiny, a full block and a
// last block of fewer than 16 points.
TEST_P(PlainEvaluation, GivesTheShapeValueOfTheStepsAtEveryPointForExtremeParameters) {
  constexpr float kMin = std::numeric_limits<float>::min();
  constexpr float kMax = std::numeric_limits<float>::max();
  std::mt19937_64 random(41);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  long compared_numbers = 0;
  for (const float axmax : {2000.0f, 0.0f, -0.0f, INFINITY, NAN, 1e-40f, 1e-30f, 3e37f, -5.0f}) {
    const double log2_axmax = std::isfinite(axmax) && axmax != 0.0f ? std::log2(std::fabs(axmax)) : 11.0;
    for (const float expo : {16.0f, -16.0f, 15.99f, -0.1f, 1e-30f, std::nextafter(7.0f, 8.0f), 2.5f}) {
      // Distances whose u = 2^(62.5 + 7 w) or 2^(-62.5 + 7 w) for -1 < w < 1,
      // and zeros, subnormal, negative, infinite ones.
      const double side = expo * (unit(random) < 0.5 ? 1.0 : -1.0) > 0.0 ? -62.5 : 62.5;
      std::vector<float> distances(270);
      for (std::size_t i = 0; i < distances.size(); ++i) {
        distances[i] = static_cast<float>(std::exp2(log2_axmax + side + 7.0 * (2.0 * unit(random) - 1.0)));
      }
      for (const std::size_t i : {0u, 100u, 260u}) distances[i] = 0.0f;
      for (const std::size_t i : {1u, 265u}) distances[i] = -0.0f;
      for (const std::size_t i : {2u, 266u}) distances[i] = 1e-42f;
      distances[3] = -distances[4];
      distances[5] = INFINITY;
      std::vector<float> heights(distances.size(), 0.25f);
      // SCALE for v = 1 at the distances' middle: (AXMAX / SCALE)^EXPO near 2^-1000 or 2^1000.
      const auto scale_near_limit = static_cast<float>(std::exp2(log2_axmax + side));
      for (const float scale : {kMin, kMax, std::nextafter(kMin, 1.0f), 3000.0f, scale_near_limit}) {
        const PowerOf power(expo);
        if (!FastFit::applies(power, expo, scale)) continue;
        FastFit fit;
        fit.prepare(distances, heights, 150.0f, axmax);
        const std::span<const float> shapes = fit.shape_values(expo, scale, power);
        for (std::size_t i = 0; i < distances.size(); ++i) {
          const float expected = shape_by_the_steps(distances[i], axmax, expo, scale);
          ASSERT_TRUE(same_float(shapes[i], expected))
              << "point " << i << " distance " << distances[i] << " AXMAX " << axmax << " EXPO " << expo << " SCALE "
              << scale << ": " << shapes[i] << " in place of " << expected;
          compared_numbers += std::isnan(expected) ? 0 : 1;
        }
      }
    }
  }
  EXPECT_GT(compared_numbers, 30000);  // not only values that are not a number
}

// (t^2)^1.5 = t^3 for an odd t from 257 to 321 is an odd number of 25 bits:
// exactly midway between two floats, rounded down or up to the even one as t^3
// is 1 or 3 modulo 4, where only the model's own rounding decides. Distances
// t^2 4^k give such powers for u (AXMAX 1) or for v (SCALE 1), the other base
// being an ordinary one.
TEST_P(PlainEvaluation, GivesTheShapeValueOfTheStepsWherePowersAreExactMidpoints) {
  std::vector<float> distances;
  for (const double t : {257.0, 259.0, 261.0, 263.0, 319.0, 321.0}) {
    ASSERT_EQ(std::pow(t * t, 1.5), t * t * t);
    ASSERT_NE(static_cast<double>(static_cast<float>(t * t * t)), t * t * t);  // not a float: a midpoint
    for (const int k : {-1, 0, 1, 2}) distances.push_back(static_cast<float>(std::ldexp(t * t, 2 * k)));
  }
  const std::vector<float> heights(distances.size(), 0.5f);
  struct Case {
    float axmax;
    float scale;
  };
  for (const Case c : {Case{1.0f, 3.0f}, Case{3.0f, 1.0f}}) {
    for (const std::size_t points : {distances.size(), std::size_t{5}}) {  // v's power derived, and formed itself
      const std::span<const float> profile = std::span(distances).first(points);
      FastFit fit;
      fit.prepare(profile, std::span(heights).first(points), 1.0f, c.axmax);
      const PowerOf power(1.5f);
      const std::span<const float> shapes = fit.shape_values(1.5f, c.scale, power);
      for (std::size_t i = 0; i < points; ++i) {
        EXPECT_TRUE(same_float(shapes[i], shape_by_the_steps(profile[i], c.axmax, 1.5f, c.scale)))
            << "AXMAX " << c.axmax << " SCALE " << c.scale << ", " << points << " points, point " << i << " distance "
            << profile[i];
      }
    }
  }
}

// The sum with `code` forced.
double sum_with(EvaluationCode code, FastFit& fit, float y, float scale, const PowerOf& power) {
  const testing::ForcedEvaluationCode forced(code);
  return fit.sum(y, scale, power);
}

// Each vector code of this processor, against the scalar code.
TEST(EvaluationCodes, TheVectorCodesGiveTheScalarSumBitForBit) {
  std::vector<EvaluationCode> codes;
  for (const EvaluationCode code : {EvaluationCode::avx2, EvaluationCode::avx512}) {
    if (testing::processor_runs(code)) codes.push_back(code);
  }
  if (codes.empty()) GTEST_SKIP() << testing::lacking(EvaluationCode::avx2);
  std::mt19937_64 random(21);
  std::uniform_int_distribution<int> size(0, 1100);  // beyond a block, and every remainder of eight
  std::uniform_real_distribution<float> height(-200.0f, 300.0f);
  std::uniform_real_distribution<double> log2_axmax(-20.0, 40.0);
  std::uniform_real_distribution<double> expo(-20.0, 20.0);          // beyond the search's 0.1..10
  std::uniform_real_distribution<double> log2_scale(-149.0, 127.9);  // subnormal to huge
  FastFit fit;
  long compared = 0;
  long compared_numbers = 0;
  for (int profile = 0; profile < 150; ++profile) {
    const auto axmax = static_cast<float>(std::exp2(log2_axmax(random)));
    std::vector<float> distance(static_cast<std::size_t>(size(random)));
    std::vector<float> heights(distance.size());
    for (std::size_t i = 0; i < distance.size(); ++i) {
      distance[i] = awkward_distance(random, axmax, profile % 3 == 0);
      heights[i] = height(random);
    }
    fit.invalidate();  // a new profile, as the profile store says
    fit.prepare(distance, heights, 150.0f, axmax);
    for (int trial = 0; trial < 40; ++trial) {
      const auto y = static_cast<float>(trial == 0 ? 2.5 : expo(random));
      const auto scale = static_cast<float>(std::exp2(trial == 0 ? std::log2(axmax) : log2_scale(random)));
      const PowerOf power(y);
      if (!FastFit::applies(power, y, scale)) continue;
      const double scalar = sum_with(EvaluationCode::scalar, fit, y, scale, power);
      for (const EvaluationCode code : codes) {
        const double vector = sum_with(code, fit, y, scale, power);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(vector), std::bit_cast<std::uint64_t>(scalar))
            << code_name(code) << ": profile " << profile << " of " << distance.size() << " points, AXMAX " << axmax
            << " EXPO " << y << " SCALE " << scale;
      }
      ++compared;
      compared_numbers += std::isnan(scalar) ? 0 : 1;
    }
  }
  EXPECT_GT(compared, 3000);
  EXPECT_GT(compared_numbers, 1000);  // not only sums that are not a number
}

TEST(EvaluationCodes, TheWorkerThreadsGiveTheSumOfOneThreadBitForBit) {
  if (host::usable_cores() < 2) GTEST_SKIP() << "this process may use one processor only";
  std::mt19937_64 random(31);
  std::uniform_int_distribution<int> size(1, 6000);  // one block to many, and a short last block
  std::uniform_real_distribution<float> height(-200.0f, 300.0f);
  std::uniform_real_distribution<double> expo(-20.0, 20.0);
  std::uniform_real_distribution<double> log2_scale(-149.0, 127.9);
  FastFit alone;
  alone.set_options({.worker_threads = false});
  // One worker beside the calling thread, which then forms blocks too; and
  // three, which form them all.
  std::array<FastFit, 2> with_workers;
  with_workers[0].set_options({.min_points_for_workers = 0, .most_threads = 2});
  with_workers[1].set_options({.min_points_for_workers = 0, .most_threads = 4});
  long compared = 0;
  for (int profile = 0; profile < 40; ++profile) {
    const float axmax = profile % 2 == 0 ? 2000.0f : 1e-3f;
    std::vector<float> distance(static_cast<std::size_t>(size(random)));
    std::vector<float> heights(distance.size());
    for (std::size_t i = 0; i < distance.size(); ++i) {
      distance[i] = awkward_distance(random, axmax);
      heights[i] = height(random);
    }
    alone.invalidate();  // a new profile, as the profile store says
    alone.prepare(distance, heights, 150.0f, axmax);
    ASSERT_EQ(alone.worker_threads(), 0u);
    for (FastFit& fit : with_workers) {
      fit.invalidate();
      fit.prepare(distance, heights, 150.0f, axmax);
      ASSERT_GT(fit.worker_threads(), 0u);
    }
    for (int trial = 0; trial < 25; ++trial) {
      const auto y = static_cast<float>(expo(random));
      const auto scale = static_cast<float>(std::exp2(log2_scale(random)));
      const PowerOf power(y);
      if (!FastFit::applies(power, y, scale)) continue;
      for (const EvaluationCode code : {EvaluationCode::scalar, EvaluationCode::avx2, EvaluationCode::fastest}) {
        if (!testing::processor_runs(code)) continue;  // the scalar code once is enough
        const testing::ForcedEvaluationCode forced(code);
        const double expected = alone.sum(y, scale, power);
        for (FastFit& fit : with_workers) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(fit.sum(y, scale, power)), std::bit_cast<std::uint64_t>(expected))
              << "profile " << profile << " of " << distance.size() << " points, EXPO " << y << " SCALE " << scale
              << ", " << fit.worker_threads() << " workers";
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1600);
}

INSTANTIATE_TEST_SUITE_P(Codes, PlainEvaluation,
                         ::testing::Values(EvaluationCode::scalar, EvaluationCode::avx2, EvaluationCode::fastest),
                         [](const ::testing::TestParamInfo<EvaluationCode>& code_info) {
                           return code_name(code_info.param);
                         });

}  // namespace
}  // namespace tarnfit::model
