// The whole run of the worked example in one process: reading the input file,
// the first evaluation, the search with the real clock and the final report.
// The console goes to the null device; the listing to a scratch directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "clock/clock.h"
#include "driver/fit.h"
#include "driver/run.h"
#include "model/fast_fit.h"
#include "profiles.h"

namespace tarnfit::bench {
namespace {

class RunDirectory {
 public:
  RunDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnfit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~RunDirectory() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void whole_run(benchmark::State& state, const std::filesystem::path& input) {
  const RunDirectory dir;
  std::error_code error;
  std::filesystem::copy_file(input, dir.path() / "tarnfit.inp", error);
  std::FILE* null_console = std::fopen("/dev/null", "w");
  if (dir.path().empty() || error || null_console == nullptr) {
    state.SkipWithError("cannot set up the run directory");
    return;
  }
  const std::string listing = (dir.path() / "tarnfit.lst").string();
  clock::SystemTime system_time;
  int status = 0;
  for (auto _ : state) {
    ::unlink(listing.c_str());
    status = driver::run_program(driver::kBuiltInSettings, system_time, stderr, null_console, dir.path().string());
    if (status != driver::kExitNormal) break;
  }
  std::fclose(null_console);
  if (status != driver::kExitNormal) state.SkipWithError("the run failed");
}
void BM_WholeRunWorkedExample(benchmark::State& state) {
  whole_run(state, std::filesystem::path(TARNFIT_SOURCE_DIR) / "examples/worked-example.inp");
}
BENCHMARK(BM_WholeRunWorkedExample)->Unit(benchmark::kMicrosecond);

// The same for the generated hill profiles of 200 and 2,000 points, to show how
// the cost grows with the profile.
void BM_WholeRunHill(benchmark::State& state) {
  whole_run(state, std::filesystem::path(TARNFIT_SOURCE_DIR) / "tests/e2e/recorded/profiles" /
                       ("hill-" + std::to_string(state.range(0))) / "tarnfit.inp");
}
BENCHMARK(BM_WholeRunHill)->ArgName("points")->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The fit entry on the same profiles held in memory, with the texts kept: the
// run without its files.
void BM_FitFromMemory(benchmark::State& state) {
  const std::string name = state.range(0) == 5
                               ? "examples/worked-example.inp"
                               : "tests/e2e/recorded/profiles/hill-" + std::to_string(state.range(0)) + "/tarnfit.inp";
  const tarnfit::Profile profile = read_inp_file(std::string(TARNFIT_SOURCE_DIR) + "/" + name);
  clock::SystemTime system_time;
  for (auto _ : state) {
    FitResult result = fit(profile, FitOptions{.time_source = &system_time, .keep_texts = true});
    benchmark::DoNotOptimize(result.listing.data());
  }
}
BENCHMARK(BM_FitFromMemory)->ArgName("points")->Arg(5)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same fit of the 2,000-point profile with the evaluations' worker threads
// from the first point on (made for each fit, as in a run), beside none: where
// they begin to pay (docs/performance.md). Argument: threads in all.
void BM_FitWithWorkers(benchmark::State& state) {
  const tarnfit::Profile profile =
      read_inp_file(std::string(TARNFIT_SOURCE_DIR) + "/tests/e2e/recorded/profiles/hill-2000/tarnfit.inp");
  const auto threads = static_cast<unsigned>(state.range(0));
  const model::EvaluationOptions evaluation =
      threads < 2 ? model::EvaluationOptions{.worker_threads = false}
                  : model::EvaluationOptions{.min_points_for_workers = 0, .most_threads = threads};
  clock::SystemTime system_time;
  for (auto _ : state) {
    FitResult result =
        fit(profile, FitOptions{.time_source = &system_time, .keep_texts = true, .evaluation = evaluation});
    benchmark::DoNotOptimize(result.listing.data());
  }
}
BENCHMARK(BM_FitWithWorkers)->ArgName("threads")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// A long profile, from reading its tarnfit.inp text to the final report with
// the texts kept, in the scalar code on the calling thread alone and in the
// fastest code with the worker threads, side by side. Arguments: points, scalar.
void BM_LongProfile(benchmark::State& state) {
  const auto points = static_cast<int>(state.range(0));
  const bool scalar = state.range(1) != 0;
  const Profile hill = hill_profile(points);
  std::string text = "Generated hill\n150.0\n2000.0\n   distance     height\n";
  char line[64];
  for (int i = 0; i < points; ++i) {
    std::snprintf(line, sizeof line, "%.3f %.3f\n", static_cast<double>(hill.distance[static_cast<std::size_t>(i)]),
                  static_cast<double>(hill.height[static_cast<std::size_t>(i)]));
    text += line;
  }
  model::choose_evaluation_code(scalar ? model::EvaluationCode::scalar : model::EvaluationCode::fastest);
  const FitOptions options{
      .keep_texts = true,
      .evaluation = scalar ? model::EvaluationOptions{.worker_threads = false} : model::EvaluationOptions{}};
  std::int32_t evaluations = 0;
  for (auto _ : state) {
    const FitResult result = fit(read_inp(text), options);
    evaluations = result.evaluations;
    benchmark::DoNotOptimize(result.listing.data());
  }
  model::choose_evaluation_code(model::EvaluationCode::fastest);
  state.counters["evaluations"] = evaluations;
  state.SetLabel(scalar ? "scalar, one thread" : "fastest, worker threads");
}
BENCHMARK(BM_LongProfile)
    ->ArgNames({"points", "scalar"})
    ->Args({200000, 1})
    ->Args({200000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnfit::bench
