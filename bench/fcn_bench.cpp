// The misfit routine in its plain evaluation mode, per point, beside the floor:
// a bare loop doing only the arithmetic that an evaluation must do.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <span>

#include "model/fcn.h"
#include "profiles.h"

namespace tarnfit::bench {
namespace {

float expo_for(bool whole) { return whole ? 2.0f : kExpoFound; }

// Reports the time per profile point besides the time per evaluation.
void count_points(benchmark::State& state, int points) {
  state.counters["per_point"] =
      benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FcnPlainEvaluation(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  driver::RunState run;
  load_profile(hill_profile(points), run);
  std::array<double, 4> params{kRelief, kAxmax, expo_for(state.range(1) != 0), kScaleFound};
  double misfit = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(params.data());
    model::fcn(4, misfit, params, model::kModeEvaluate, {}, run.savit);
    benchmark::DoNotOptimize(misfit);
  }
  count_points(state, points);
}

// Two real powers as (float)std::pow(double, double), the three single-precision
// quotients, the shape value formed in double and rounded once, the double sum.
[[gnu::noinline]] double floor_misfit(std::span<const float> distance, std::span<const float> height, float relief,
                                      float axmax, float expo, float scale) {
  double sum = 0.0;
  for (std::size_t i = 0; i < distance.size(); ++i) {
    const float x = distance[i];
    const float a = static_cast<float>(std::pow(static_cast<double>(x / axmax), static_cast<double>(expo)));
    const float b = static_cast<float>(std::pow(static_cast<double>(x / scale), static_cast<double>(expo)));
    const float h = height[i] / relief;
    const float s = static_cast<float>((1.0 - static_cast<double>(a)) / (1.0 + static_cast<double>(b)));
    const double difference = static_cast<double>(h) - static_cast<double>(s);
    sum = sum + difference * difference;
  }
  return (sum * 1000.0) / static_cast<double>(distance.size());
}

void BM_Floor(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  const Profile profile = hill_profile(points);
  float relief = kRelief, axmax = kAxmax, expo = expo_for(state.range(1) != 0), scale = kScaleFound;
  for (auto _ : state) {
    benchmark::DoNotOptimize(relief);
    benchmark::DoNotOptimize(axmax);
    benchmark::DoNotOptimize(expo);
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(floor_misfit(profile.distance, profile.height, relief, axmax, expo, scale));
  }
  count_points(state, points);
}

void profile_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "whole_expo"});
  for (const int whole : {0, 1}) {
    for (const int points : {5, 50, 2000}) b->Args({points, whole});
  }
}

BENCHMARK(BM_FcnPlainEvaluation)->Apply(profile_sizes);
BENCHMARK(BM_Floor)->Apply(profile_sizes);

}  // namespace
}  // namespace tarnfit::bench
