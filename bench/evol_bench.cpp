// One search of the evolution strategy on the worked example, from entry to
// convergence, with a frozen clock: the real objective over the profile, the
// constraint adapter and the random streams, as the stage sequence wires them.
#include <benchmark/benchmark.h>

#include <array>
#include <span>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "model/adapters.h"
#include "profiles.h"
#include "search/evol.h"
#include "search/random.h"

namespace tarnfit::bench {
namespace {

// z counting the deviates it gives.
class CountingNormal {
 public:
  CountingNormal(search::Evz& evz, long& deviates) : normal_(evz), deviates_(deviates) {}
  template <class Uniform>
  float operator()(float sigma, Uniform&& uniform) const {
    ++deviates_;
    return normal_(sigma, uniform);
  }
  void start_new_pair() const { normal_.start_new_pair(); }

 private:
  search::NormalStream normal_;
  long& deviates_;
};

void BM_EvolWorkedExample(benchmark::State& state) {
  long deviates = 0;
  search::SearchCode status{};
  constexpr search::EvolSettings s = driver::kEvolStageSettings;
  for (auto _ : state) {
    driver::RunState run;
    const Profile profile = hill_profile(5);
    load_profile(profile, run);
    SearchStart start = worked_example_start(run.grens);
    std::array<float, 4> trial_point{};
    float best_value = 0.0f;
    model::Objective objective(run.savit, run.flag);
    const model::Constraint constraint(run.grens);
    auto frozen_clock = [](float /*dummy*/) { return 0.0f; };
    const CountingNormal normal(run.random.evz, deviates);
    const search::UniformStream uniform(run.random.r_seed);
    search::evol(4, 4, status, s.cycle_factor, s.check_factor, 60.0f, s.min_step_abs, s.min_step_rel, s.tol_abs,
                 s.tol_rel, s.step_factor, best_value, start.best_point, start.step_sizes, trial_point, objective,
                 constraint, frozen_clock, normal, uniform);
    benchmark::DoNotOptimize(best_value);
  }
  if (status != search::SearchCode::converged) state.SkipWithError("the search did not converge");
  const double trials = static_cast<double>(deviates) / 4.0 / static_cast<double>(state.iterations());
  state.counters["trials"] = trials;
  state.counters["per_trial"] =
      benchmark::Counter(trials, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvolWorkedExample);

}  // namespace
}  // namespace tarnfit::bench
