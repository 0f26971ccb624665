// tarnfit-batch's work on one profile: the search (tarnfit's fit entry) beside
// the refinement from its result, and the whole row, on hill profiles of 20,
// 100 and 200 points with noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "batch/row.h"
#include "driver/fit.h"
#include "refine/refine.h"

namespace {

using namespace tarnfit;

// A hill of RELIEF 150 and AXMAX 2000 (EXPO 2.2, SCALE 3300) with a ripple of
// about 1.5% of RELIEF.
Profile noisy_hill(int points) {
  Profile profile;
  profile.title = "benchmark hill";
  profile.relief = 150.0f;
  profile.axmax = 2000.0f;
  for (int i = 0; i < points; ++i) {
    const double x = 2000.0 * i / (points - 1);
    const double s = (1 - std::pow(x / 2000.0, 2.2)) / (1 + std::pow(x / 3300.0, 2.2));
    profile.distance.push_back(static_cast<float>(x));
    profile.height.push_back(static_cast<float>(150.0 * s + 2.2 * std::sin(0.37 * i)));
  }
  return profile;
}

void search(benchmark::State& state) {
  const Profile profile = noisy_hill(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fit(profile));
}

void refinement(benchmark::State& state) {
  const Profile profile = noisy_hill(static_cast<int>(state.range(0)));
  const FitResult found = fit(profile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        refine::refine(profile, {profile.relief, profile.axmax, found.params[2], found.params[3]}));
  }
}

void whole_row(benchmark::State& state) {
  batch::ProfileInput input;
  input.name = "hill";
  input.profile = noisy_hill(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(batch::fit_row(input));
}

BENCHMARK(search)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(refinement)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(whole_row)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
