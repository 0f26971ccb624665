#include "search/evol.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/stages.h"
#include "search/random.h"
#include "search/toy_routines.h"

namespace tarnfit::search {
namespace {

using tarnfit::testing::CallLog;
using tarnfit::testing::FakeClock;

// Settings of one evol call; defaults are the program's own.
struct Settings : EvolSettings {
  Settings() : EvolSettings(driver::kEvolStageSettings) {}
  std::int32_t n = 2;
  std::int32_t m = 0;
  float time_limit = 60.0f;
};

struct Outcome {
  SearchCode status = static_cast<SearchCode>(99);  // not a code: evol sets it
  float best_value = 0.0f;
  std::array<float, 4> best{};
  std::array<float, 4> steps{};
  std::array<float, 4> trial{};
};

float sphere(std::int32_t n, std::span<const float> x) {
  double sum = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) sum += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(sum);
}

float no_constraint(std::int32_t, std::int32_t, std::span<const float>) { return 1.0f; }

// z over a run's random state, noting each call and each new pair in a log.
class LoggedNormal {
 public:
  LoggedNormal(Evz& evz, CallLog& log) : normal_(evz), log_(log) {}
  template <class Uniform>
  float operator()(float sigma, Uniform&& uniform) const {
    log_.add("z");
    return normal_(sigma, uniform);
  }
  void start_new_pair() const {
    log_.add("new pair");
    normal_.start_new_pair();
  }

 private:
  NormalStream normal_;
  CallLog& log_;
};

// evol with a run's own random streams.
class Evol : public ::testing::Test {
 protected:
  template <class Objective, class Constraint>
  Outcome run_evol(const Settings& s, std::array<float, 4> start, std::array<float, 4> steps, Objective objective,
                   Constraint constraint, FakeClock& clock) {
    Outcome out;
    out.best = start;
    out.steps = steps;
    const NormalStream normal(random.evz);
    const UniformStream uniform(random.r_seed);
    evol(s.n, s.m, out.status, s.cycle_factor, s.check_factor, s.time_limit, s.min_step_abs, s.min_step_rel, s.tol_abs,
         s.tol_rel, s.step_factor, out.best_value, std::span<float>(out.best.data(), 4),
         std::span<float>(out.steps.data(), 4), std::span<float>(out.trial.data(), 4), objective, constraint, clock,
         normal, uniform);
    return out;
  }

  RandomState random;
};

TEST_F(Evol, ConvergesOnASphere) {
  FakeClock clock;
  const Outcome out = run_evol(Settings{}, {1, -1}, {0.5f, 0.5f}, sphere, no_constraint, clock);
  EXPECT_EQ(out.status, SearchCode::converged);
  EXPECT_LT(out.best_value, 0.01f);
  EXPECT_EQ(out.best_value, sphere(2, out.best));
}

TEST_F(Evol, TimeLimitEndsAfterTheFirstCycle) {
  FakeClock clock{0.0f, 100.0f};
  int objective_calls = 0;
  auto objective = [&](std::int32_t n, std::span<const float> x) {
    ++objective_calls;
    return sphere(n, x);
  };
  Settings s;
  s.time_limit = 0.0f;  // the time test comes first after the first cycle
  const Outcome out = run_evol(s, {1, -1}, {0.5f, 0.5f}, objective, no_constraint, clock);
  EXPECT_EQ(out.status, SearchCode::time_limit);
  EXPECT_EQ(objective_calls, 1 + 2);
  EXPECT_EQ(clock.calls, 2);
}

TEST_F(Evol, InfeasibleStartReturnsTheFirstFeasibleTrial) {
  FakeClock clock;
  // Feasible when x1 >= 0; the start lies just outside.
  auto constraint = [](std::int32_t, std::int32_t, std::span<const float> x) { return x[0]; };
  int objective_calls = 0;
  auto objective = [&](std::int32_t n, std::span<const float> x) {
    ++objective_calls;
    return sphere(n, x) + 1.0f;
  };
  Settings s;
  s.n = 1;
  s.m = 1;
  const Outcome out = run_evol(s, {-1e-6f}, {1.0f}, objective, constraint, clock);
  EXPECT_EQ(out.status, SearchCode::feasible_point);
  EXPECT_EQ(out.best[0], out.trial[0]);
  EXPECT_GE(out.best[0], 0.0f);
  EXPECT_EQ(out.best_value, sphere(1, out.best) + 1.0f);
  EXPECT_EQ(objective_calls, 1);
  EXPECT_EQ(out.steps[0], 1.0f);  // no cycle ended
}

TEST_F(Evol, NoFeasiblePointByTimeOrByConvergence) {
  // Reversed limits: lower 1 above upper -1; g as the program's adapter forms it.
  auto reversed = [](std::int32_t, std::int32_t, std::span<const float> x) {
    const float a = static_cast<float>(-1.0 - x[0]);
    const float b = static_cast<float>(static_cast<double>(x[0]) - 1.0);
    return a > b ? b : a;
  };
  int objective_calls = 0;
  auto objective = [&](std::int32_t, std::span<const float>) {
    ++objective_calls;
    return 0.0f;
  };
  Settings s;
  s.n = 1;
  s.m = 1;
  FakeClock fast{0.0f, 100.0f};
  const Outcome timed = run_evol(s, {5.0f}, {1.0f}, objective, reversed, fast);
  EXPECT_EQ(timed.status, SearchCode::no_feasible_time_limit);
  EXPECT_GT(timed.best_value, 0.0f);  // the least violation sum found
  FakeClock frozen;
  const Outcome converged = run_evol(s, {5.0f}, {1.0f}, objective, reversed, frozen);
  EXPECT_EQ(converged.status, SearchCode::no_feasible_converged);
  EXPECT_EQ(objective_calls, 0);
  // Halfway between the reversed limits the violation is 1, and nowhere less.
  EXPECT_GE(converged.best_value, 1.0f);
}

TEST_F(Evol, CallOrderOfEntryTrialsAndCycleEnds) {
  CallLog log;
  FakeClock clock;
  clock.log = &log.events;
  // Constraint 1 always holds, constraint 2 fails for x1 > 0, constraint 3 always holds.
  auto constraint = [&](std::int32_t j, std::int32_t, std::span<const float> x) {
    log.add("g" + std::to_string(j));
    return j == 2 ? -x[0] : 1.0f;
  };
  auto objective = [&](std::int32_t n, std::span<const float> x) {
    log.add("f");
    return sphere(n, x);
  };
  const LoggedNormal normal(random.evz, log);
  const UniformStream uniform(random.r_seed);
  SearchCode status{};
  float best_value = 0.0f;
  std::array<float, 2> best{-1.0f, 0.0f};
  std::array<float, 2> steps{0.01f, 0.01f};
  std::array<float, 2> trial{};
  evol(2, 3, status, 1, 1, 0.0f, 0.00001f, 0.00001f, 0.01f, 0.0001f, 0.85f, best_value, best, steps, trial, objective,
       constraint, clock, normal, uniform);
  // Entry, two trials (stopping at the first violated constraint), one cycle end.
  const std::vector<std::string> expected = {"clock", "new pair", "g1", "g2", "g3", "f",            // entry
                                             "z",     "z",        "g1", "g2", "g3", "f",            // trial 1
                                             "z",     "z",        "g1", "g2", "g3", "f", "clock"};  // trial 2
  ASSERT_GE(log.events.size(), 7u);
  // With x1 near -1 every trial satisfies all constraints.
  EXPECT_EQ(log.events, expected);
  EXPECT_EQ(status, SearchCode::time_limit);

  // A start whose trials violate constraint 2 evaluates no objective and no constraint 3.
  log.events.clear();
  best = {1.0f, 0.0f};
  evol(2, 3, status, 1, 1, 0.0f, 0.00001f, 0.00001f, 0.01f, 0.0001f, 0.85f, best_value, best, steps, trial, objective,
       constraint, clock, normal, uniform);
  const std::vector<std::string> infeasible = {"clock", "new pair", "g1", "g2", "g3",  // entry: violated
                                               "z",     "z",        "g1", "g2", "g3",  // trial 1, all of them
                                               "z",     "z",        "g1", "g2", "g3", "clock"};
  EXPECT_EQ(log.events, infeasible);
  EXPECT_EQ(status, SearchCode::no_feasible_time_limit);
}

TEST_F(Evol, StepSizesGrowOnSuccessAndObeyTheFloors) {
  // A constant objective: every trial succeeds, so D > 0 at every cycle end.
  auto constant = [](std::int32_t, std::span<const float>) { return 1.0f; };
  Settings s;
  s.n = 4;
  s.check_factor = 1000;
  s.time_limit = 0.0f;
  FakeClock clock{0.0f, 1.0f};
  // Parameter 1 positive step, 2 zero, 3 negative, 4 tiny with a large value (relative floor).
  const Outcome out = run_evol(s, {0, 5, 0, 1e6f}, {0.5f, 0.0f, -0.5f, 1e-9f}, constant, no_constraint, clock);
  ASSERT_EQ(out.status, SearchCode::time_limit);
  EXPECT_EQ(out.steps[0], static_cast<float>(1.0 / static_cast<double>(0.85f) * 0.5));
  EXPECT_EQ(out.steps[1], 0.0f);
  EXPECT_EQ(out.steps[2], -0.5f);
  EXPECT_EQ(out.best[1], 5.0f);  // a zero step never moves its parameter
  EXPECT_EQ(out.steps[3], 0.00001f * std::fabs(out.best[3]));

  // No success at all: D = 0 in the first cycle for n < 5, steps stay apart from the floors.
  auto rising = [n = 0.0f](std::int32_t, std::span<const float>) mutable { return n += 1.0f; };
  s.n = 2;
  FakeClock clock2{0.0f, 1.0f};
  const Outcome same = run_evol(s, {1, 1}, {0.5f, 1e-7f}, rising, no_constraint, clock2);
  EXPECT_EQ(same.steps[0], 0.5f);
  EXPECT_EQ(same.steps[1], 0.00001f);  // the absolute floor
}

TEST_F(Evol, StepSizesShrinkWithTooFewSuccesses) {
  // No success ever: D = -history[1], which reaches -1 at the fifth cycle end.
  auto rising = [n = 0.0f](std::int32_t, std::span<const float>) mutable { return n += 1.0f; };
  Settings s;
  s.n = 1;
  s.time_limit = 1.5f;
  FakeClock clock{0.0f, 1.0f};
  // n = 1: history starts 0,0,0,0,1,1,1,1,1,2, so D is 0 at the first four cycle ends.
  const Outcome out = run_evol(s, {1}, {0.5f}, rising, no_constraint, clock);
  EXPECT_EQ(out.status, SearchCode::time_limit);
  EXPECT_EQ(out.steps[0], 0.5f);

  s.time_limit = 4.5f;  // five cycle ends; the fifth sees D = 2 - 1 - 2 < 0
  random = RandomState{};
  FakeClock clock2{0.0f, 1.0f};
  auto rising2 = [n = 0.0f](std::int32_t, std::span<const float>) mutable { return n += 1.0f; };
  const Outcome shrunk = run_evol(s, {1}, {0.5f}, rising2, no_constraint, clock2);
  EXPECT_EQ(shrunk.steps[0], static_cast<float>(static_cast<double>(0.85f) * 0.5f));
}

TEST_F(Evol, ConstantObjectiveConvergesAtTheFirstTest) {
  int calls = 0;
  auto constant = [&](std::int32_t, std::span<const float>) {
    ++calls;
    return 3.0f;
  };
  Settings s;
  s.n = 3;
  FakeClock clock;
  const Outcome out = run_evol(s, {1, 2, 3}, {0.1f, 0.1f, 0.1f}, constant, no_constraint, clock);
  EXPECT_EQ(out.status, SearchCode::converged);
  EXPECT_EQ(calls, 1 + 10 * 5 * 3);
  EXPECT_EQ(clock.calls, 1 + 10 * 5 - 1);  // no clock reading at the converging cycle end
}

TEST_F(Evol, ValuesThatAreNotNumbersStillConverge) {
  auto nan = [](std::int32_t, std::span<const float>) { return std::numeric_limits<float>::quiet_NaN(); };
  Settings s;
  s.n = 2;
  FakeClock clock;
  const Outcome out = run_evol(s, {1, 2}, {0.1f, 0.1f}, nan, no_constraint, clock);
  EXPECT_EQ(out.status, SearchCode::converged);
  EXPECT_TRUE(std::isnan(out.best_value));
  // Every trial succeeded, so the best point is the last trial point.
  EXPECT_EQ(out.best, out.trial);
}

TEST_F(Evol, ConvergenceComparesTheImprovementWithBothTolerances) {
  // The objective falls by 1 per call, so over the 50 cycles before a test Δ = 50: above
  // tol_abs, and above tol_rel x |reference| only while the reference is below 500000.
  const struct {
    float start;
    SearchCode status;
    int clock_calls;
  } cases[] = {{1000.0f, SearchCode::time_limit, 1 + 120}, {1e6f, SearchCode::converged, 50}};
  for (const auto& c : cases) {
    float level = c.start;
    auto falling = [&](std::int32_t, std::span<const float>) { return level -= 1.0f; };
    Settings s;
    s.n = 1;
    s.time_limit = 120.0f;
    FakeClock clock{0.0f, 1.0f};
    const Outcome out = run_evol(s, {0}, {0.1f}, falling, no_constraint, clock);
    EXPECT_EQ(out.status, c.status) << c.start;
    EXPECT_EQ(clock.calls, c.clock_calls) << c.start;
  }
}

TEST_F(Evol, EachCallStartsANewPairOfDeviates) {
  random.evz.state = 2;  // a cosine value left pending
  random.evz.radius = 100.0f;
  FakeClock clock{0.0f, 100.0f};
  Settings s;
  s.n = 1;
  s.time_limit = 0.0f;
  const std::int32_t seed_before = random.r_seed;
  const Outcome out = run_evol(s, {0}, {1.0f}, sphere, no_constraint, clock);
  EXPECT_EQ(out.status, SearchCode::time_limit);
  std::int32_t seed = seed_before;
  unif(seed);
  unif(seed);
  EXPECT_EQ(random.r_seed, seed);  // one new pair for the one trial
  EXPECT_EQ(random.evz.state, 2);
}

}  // namespace
}  // namespace tarnfit::search
