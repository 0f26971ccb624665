// The random streams: r per uniform value and z per normal deviate.
#include <benchmark/benchmark.h>

#include "search/random.h"

namespace tarnfit::bench {
namespace {

void BM_UniformR(benchmark::State& state) {
  search::reset_r_seed();
  for (auto _ : state) benchmark::DoNotOptimize(search::r(0.0f));
}
BENCHMARK(BM_UniformR);

// Deviates come in pairs (sine value, then cosine value), so the time per call
// is the mean over a pair.
void BM_NormalZ(benchmark::State& state) {
  search::reset_r_seed();
  search::reset_evz();
  auto uniform = [](float dummy) { return search::r(dummy); };
  float sigma = 1.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sigma);
    benchmark::DoNotOptimize(search::z(sigma, uniform));
  }
}
BENCHMARK(BM_NormalZ);

}  // namespace
}  // namespace tarnfit::bench
