/*
 * Exercises flat, a random search that draws trial points in a box around the start, clips them
 * into limits and keeps the best point until the clock runs out. Each test goes through run_flat,
 * which wraps the given value function so that every evaluated point is recorded, then compares
 * that record with what flat hands back. The fixture owns the limits and the random state, so a
 * test sets its limits before the run and can read the advanced seed after it.
 */
#include "search/flat.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "model/adapters.h"
#include "search/random.h"
#include "search/toy_routines.h"

namespace tarnfit::search {
namespace {

using tarnfit::testing::FakeClock;

// What one run leaves behind; evaluated[0] is the start and the trials follow in order.
struct FlatRun {
  float best_value = 0.0f;
  std::array<float, 4> best{};
  std::array<float, 4> trial{};
  std::array<float, 4> store{};
  std::vector<std::array<float, 4>> evaluated;
};

float sum_of_squares(std::span<const float> x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]; }

class Flat : public ::testing::Test {
 protected:
  // Limits of ±100 lie far outside the boxes the tests draw from, so clipping matters only where a
  // test narrows them.
  void SetUp() override {
    for (std::size_t i = 0; i < 4; ++i) {
      grens.lower_limit[i] = -100.0;
      grens.upper_limit[i] = 100.0;
    }
  }

  template <class Value>
  FlatRun run_flat(std::array<float, 4> start, std::array<float, 4> steps, float time_limit, FakeClock& clock,
                   Value value) {
    FlatRun run;
    run.best = start;
    // Copies the coordinates out, since the span is only a view and trial ends up holding just the
    // last point.
    auto objective = [&](std::int32_t, std::span<const float> x) {
      run.evaluated.push_back({x[0], x[1], x[2], x[3]});
      return value(x);
    };
    const UniformStream uniform(random.r_seed);
    flat(4, time_limit, run.best_value, run.best, run.trial, run.store, steps, grens.lower_limit, grens.upper_limit,
         objective, uniform, clock);
    return run;
  }

  model::Grens grens;
  RandomState random;
};

TEST_F(Flat, DrawsUntilTheClockReachesTheDeadline) {
  const struct {
    float time_limit;
    std::size_t trials;
  } cases[] = {{0.0f, 1}, {-5.0f, 1}, {3.0f, 3}, {2.5f, 3}};
  for (const auto& c : cases) {
    // Each case needs a fresh seed, because the expected one is replayed from kRSeedStart.
    random = RandomState{};
    FakeClock clock{0.0f, 1.0f};
    const FlatRun run = run_flat({1, 2, 3, 4}, {1, 1, 1, 1}, c.time_limit, clock, sum_of_squares);
    EXPECT_EQ(run.evaluated.size(), 1 + c.trials) << c.time_limit;
    // One uniform number per parameter per trial.
    std::int32_t seed = kRSeedStart;
    for (std::size_t i = 0; i < 4 * c.trials; ++i) unif(seed);
    EXPECT_EQ(random.r_seed, seed) << c.time_limit;
  }
}

// With reversed limits the order of clipping shows: raising to 1 and then lowering to -1 gives -1,
// while the opposite order would give 1.
TEST_F(Flat, ClipsIntoTheLimitsUpperClipLast) {
  grens.lower_limit[0] = grens.upper_limit[0] = 5.0;  // equal limits
  grens.lower_limit[1] = 1.0;                         // reversed limits
  grens.upper_limit[1] = -1.0;
  grens.lower_limit[2] = 0.0;  // zero step inside the limits
  grens.upper_limit[2] = 10.0;
  grens.lower_limit[3] = 0.0;  // start outside the limits
  grens.upper_limit[3] = 1.0;
  FakeClock clock{0.0f, 1.0f};
  const FlatRun run = run_flat({7, 0, 2, 5}, {10, 10, 0, 0}, 20.0f, clock, sum_of_squares);
  ASSERT_EQ(run.evaluated.size(), 21u);
  EXPECT_EQ(run.evaluated[0], (std::array<float, 4>{7, 0, 2, 5}));  // the start is evaluated unclipped
  for (std::size_t i = 1; i < run.evaluated.size(); ++i) {
    EXPECT_EQ(run.evaluated[i], (std::array<float, 4>{5, -1, 2, 1}));
  }
  EXPECT_EQ(run.trial, (std::array<float, 4>{5, -1, 2, 1}));
}

// The steps are full widths: 4 around 10 gives 8 to 12. The box stays centred on the start; one
// that followed the best point could drift below 8.
TEST_F(Flat, KeepsTheBestOfTheFixedBoxAndHandsItBack) {
  FakeClock clock{0.0f, 1.0f};
  const FlatRun run = run_flat({10, 10, 10, 10}, {4, 4, 4, 4}, 200.0f, clock, sum_of_squares);
  float best = sum_of_squares(run.evaluated[0]);
  std::array<float, 4> best_point = run.evaluated[0];
  for (const auto& point : run.evaluated) {
    for (float v : point) {
      EXPECT_GE(v, 8.0f);  // every trial within the centre ± half the width
      EXPECT_LE(v, 12.0f);
    }
    // On a tie the later point wins.
    if (sum_of_squares(point) <= best) {
      best = sum_of_squares(point);
      best_point = point;
    }
  }
  EXPECT_EQ(run.best_value, best);
  EXPECT_EQ(run.best, best_point);
  EXPECT_EQ(run.store, best_point);
  EXPECT_EQ(run.trial, run.evaluated.back());
}

TEST_F(Flat, ValueThatIsNotANumberIsAcceptedThenReplaced) {
  int call = 0;
  auto value = [&](std::span<const float>) {
    ++call;
    return call == 2 ? std::numeric_limits<float>::quiet_NaN() : 1000.0f + static_cast<float>(call);
  };
  FakeClock clock{0.0f, 1.0f};
  // The start scores 1001, so 1003 wins only because comparing with NaN is false; the result may
  // therefore be worse than the start.
  const FlatRun run = run_flat({0, 0, 0, 0}, {1, 1, 1, 1}, 3.0f, clock, value);
  // Call 2 (NaN) succeeds, call 3 (1003) succeeds over it, call 4 (1004) fails.
  EXPECT_EQ(run.best_value, 1003.0f);
  EXPECT_EQ(run.best, run.evaluated[2]);
}

}  // namespace
}  // namespace tarnfit::search
