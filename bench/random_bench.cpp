// The random streams: r per uniform value and z per normal deviate.
#include <benchmark/benchmark.h>

#include "search/random.h"

namespace tarnfit::bench {
namespace {

void BM_UniformR(benchmark::State& state) {
  search::RandomState random;
  const search::UniformStream r(random.r_seed);
  for (auto _ : state) benchmark::DoNotOptimize(r(0.0f));
}
BENCHMARK(BM_UniformR);

// Deviates come in pairs (sine value, then cosine value), so the time per call
// is the mean over a pair.
void BM_NormalZ(benchmark::State& state) {
  search::RandomState random;
  const search::UniformStream uniform(random.r_seed);
  const search::NormalStream z(random.evz);
  float sigma = 1.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sigma);
    benchmark::DoNotOptimize(z(sigma, uniform));
  }
}
BENCHMARK(BM_NormalZ);

}  // namespace
}  // namespace tarnfit::bench
