// The misfit routine in its plain evaluation mode, per point, with the fastest
// code of this processor and with the scalar code side by side, beside two
// floors: a bare loop doing only the arithmetic that an evaluation must do, and
// the ordered sum alone (one dependent addition a point), which no evaluation
// that keeps the model's order of the sum can beat.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "model/fast_fit.h"
#include "model/fcn.h"
#include "profiles.h"

namespace tarnfit::bench {
namespace {

float expo_for(bool whole) { return whole ? 2.0f : kExpoFound; }

// The vector code of the evaluations.
std::string code_label() {
  switch (model::evaluation_code()) {
    case model::EvaluationCode::avx512: return "avx512";
    case model::EvaluationCode::avx2: return "avx2";
    default: return "scalar";
  }
}

// Reports the time per profile point besides the time per evaluation.
void count_points(benchmark::State& state, int points) {
  state.counters["per_point"] =
      benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: points, whole EXPO (0 or 1), code (0 the fastest, 1 scalar, 2
// AVX2), worker threads (0 none, 1 the default options with no least length).
void BM_FcnPlainEvaluation(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  driver::RunState run;
  const bool workers = state.range(3) != 0;
  run.savit.fast_fit().set_options(workers ? model::EvaluationOptions{.min_points_for_workers = 0}
                                           : model::EvaluationOptions{.worker_threads = false});
  const Profile profile = hill_profile(points);
  load_profile(profile, run);
  constexpr std::array kCodes{model::EvaluationCode::fastest, model::EvaluationCode::scalar,
                              model::EvaluationCode::avx2};
  model::choose_evaluation_code(kCodes[static_cast<std::size_t>(state.range(2))]);
  std::string label = code_label();
  std::array<double, 4> params{kRelief, kAxmax, expo_for(state.range(1) != 0), kScaleFound};
  double misfit = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(params.data());
    model::fcn(4, misfit, params, model::kModeEvaluate, {}, run.savit);
    benchmark::DoNotOptimize(misfit);
  }
  model::choose_evaluation_code(model::EvaluationCode::fastest);
  const unsigned threads = run.savit.fast_fit().worker_threads();
  if (threads > 0) label += " + " + std::to_string(threads) + " workers";
  state.SetLabel(label);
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

// The sum of the terms (h - s)^2, already formed, in the points' order.
[[gnu::noinline]] double ordered_sum(std::span<const double> terms) {
  double sum = 0.0;
  for (const double term : terms) sum = sum + term;
  return sum;
}

void BM_OrderedSumFloor(benchmark::State& state) {
  const int points = static_cast<int>(state.range(0));
  const Profile profile = hill_profile(points);
  std::vector<double> terms(profile.height.begin(), profile.height.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(terms.data());
    benchmark::DoNotOptimize(ordered_sum(terms));
  }
  count_points(state, points);
}

constexpr int kSizes[] = {5, 20, 50, 200, 2000, 200000};

void evaluation_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "whole_expo", "code", "workers"});
  for (const int whole : {0, 1}) {
    for (const int points : kSizes) {
      for (const int code : {0, 1, 2}) b->Args({points, whole, code, 0});
    }
  }
  // Where the worker threads begin to pay, and what they give at 200,000 points.
  for (const int points : {2000, 5000, 10000, 20000, 50000, 200000}) {
    for (const int code : {0, 1}) b->Args({points, 0, code, 1});
  }
}

// Where the AVX-512 code begins to pay against the AVX2 code for a whole block:
// the fastest code (AVX-512 from the dispatch's least block on) beside AVX2.
void vector_switch_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "whole_expo", "code", "workers"});
  for (const int points : {4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 24, 32, 48, 64, 128, 256}) {
    for (const int code : {0, 2}) b->Args({points, 0, code, 0});
  }
}

void floor_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"points", "whole_expo"});
  for (const int whole : {0, 1}) {
    for (const int points : kSizes) b->Args({points, whole});
  }
}

BENCHMARK(BM_FcnPlainEvaluation)->Apply(evaluation_cases);
BENCHMARK(BM_FcnPlainEvaluation)->Name("BM_FcnVectorSwitch")->Apply(vector_switch_cases);
BENCHMARK(BM_Floor)->Apply(floor_cases);
BENCHMARK(BM_OrderedSumFloor)->ArgName("points")->Arg(5)->Arg(50)->Arg(200)->Arg(2000)->Arg(200000);

}  // namespace
}  // namespace tarnfit::bench
