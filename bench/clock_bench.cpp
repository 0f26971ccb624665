// The run clock t with the real platform clock, per call.
#include <benchmark/benchmark.h>

#include "clock/clock.h"
#include "profiles.h"

namespace tarnfit::bench {
namespace {

void BM_ClockT(benchmark::State& state) {
  clock::SystemTime system_time;
  DiscardWriter listing;
  DiscardWriter console;
  clock::Tcount tcount;
  const clock::RunClock run_clock(clock::ClockIo{&system_time, &listing, &console}, tcount);
  for (auto _ : state) benchmark::DoNotOptimize(run_clock(0.0f));
}
BENCHMARK(BM_ClockT);

}  // namespace
}  // namespace tarnfit::bench
