// One search of the evolution strategy on the worked example, from entry to
// convergence, with a frozen clock: the real objective over the profile, the
// constraint adapter and the random streams, as the stage sequence wires them.
#include <benchmark/benchmark.h>

#include <array>
#include <span>

#include "model/adapters.h"
#include "search/evol.h"
#include "search/random.h"
#include "profiles.h"

namespace tarnfit::bench {
namespace {

void BM_EvolWorkedExample(benchmark::State& state) {
  load_profile(hill_profile(5));
  long deviates = 0;
  std::int32_t status = 0;
  for (auto _ : state) {
    SearchStart start = worked_example_start();
    std::array<float, 4> trial_point{};
    float best_value = 0.0f;
    search::reset_r_seed();
    model::Objective objective;
    auto constraint = [](std::int32_t j, std::int32_t n, std::span<const float> x) { return model::g(j, n, x); };
    auto frozen_clock = [](float /*dummy*/) { return 0.0f; };
    auto normal = [&deviates](float sigma, auto& uniform) {
      ++deviates;
      return search::z(sigma, uniform);
    };
    auto uniform = [](float dummy) { return search::r(dummy); };
    search::evol(4, 4, status, 1, 5, 60.0f, 0.00001f, 0.00001f, 0.01f, 0.0001f, 0.85f, best_value, start.best_point,
                 start.step_sizes, trial_point, objective, constraint, frozen_clock, normal, uniform);
    benchmark::DoNotOptimize(best_value);
  }
  if (status != search::kEvolConverged) state.SkipWithError("the search did not converge");
  const double trials = static_cast<double>(deviates) / 4.0 / static_cast<double>(state.iterations());
  state.counters["trials"] = trials;
  state.counters["per_trial"] = benchmark::Counter(
      trials, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvolWorkedExample);

}  // namespace
}  // namespace tarnfit::bench
