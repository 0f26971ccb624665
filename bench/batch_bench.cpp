// tarnfit-batch's work on one profile: the search (tarnfit's fit entry) beside
// the refinement from its result (alone and in the storage of the last, as a
// batch worker makes it; also with --free relief and --free relief,axmax),
// and the whole row, on hill profiles of 20,
// 100 and 200 points with noise; with --search none; and the export reader's
// cost a row.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/row.h"
#include "driver/fit.h"
#include "noisy_hill.h"
#include "refine/refine.h"

namespace {

using namespace tarnfit;

using bench::noisy_hill;

void search(benchmark::State& state) {
  const Profile profile = noisy_hill(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fit(profile));
}

void refinement(benchmark::State& state) {
  const Profile profile = noisy_hill(static_cast<int>(state.range(0)));
  const FitResult found = fit(profile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        refine::refine(profile, {profile.relief, profile.axmax, found.params.expo, found.params.scale}));
  }
}

// The same as a batch's worker makes it: in the storage of the last one.
void refinement_in_workspace(benchmark::State& state) {
  const Profile profile = noisy_hill(static_cast<int>(state.range(0)));
  const FitResult found = fit(profile);
  refine::Workspace workspace;
  refine::Refined refined;
  for (auto _ : state) {
    refine::refine(profile, {profile.relief, profile.axmax, found.params.expo, found.params.scale}, {}, workspace,
                   refined);
    benchmark::DoNotOptimize(refined);
  }
}

// The same with --free relief and with --free relief,axmax: three and four
// parameters, the grid with its best RELIEF at each node (and five layers of
// AXMAX).
void refine_free(benchmark::State& state, bool free_axmax) {
  const Profile profile = noisy_hill(static_cast<int>(state.range(0)));
  const FitResult found = fit(profile);
  refine::Options options;
  options.free_relief = true;
  options.free_axmax = free_axmax;
  refine::Workspace workspace;
  refine::Refined refined;
  for (auto _ : state) {
    refine::refine(profile, {profile.relief, profile.axmax, found.params.expo, found.params.scale}, options, workspace,
                   refined);
    benchmark::DoNotOptimize(refined);
  }
}
void refinement_free_relief(benchmark::State& state) { refine_free(state, false); }
void refinement_free_relief_axmax(benchmark::State& state) { refine_free(state, true); }

void whole_row(benchmark::State& state) {
  batch::ProfileInput input;
  input.name = "hill";
  input.profile = noisy_hill(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(batch::fit_row(input));
}

void row_without_search(benchmark::State& state) {
  batch::ProfileInput input;
  input.name = "hill";
  input.profile = noisy_hill(static_cast<int>(state.range(0)));
  batch::RowOptions options;
  options.search = batch::SearchMode::none;
  for (auto _ : state) benchmark::DoNotOptimize(batch::fit_row(input, options));
}

// An export of 200 profiles of 125 points, as profile exports write them: a
// name, the distance and the elevation with their usual digits.
std::string export_text() {
  std::string text = "profile,distance,elevation\n";
  char record[96];
  for (int p = 0; p < 200; ++p) {
    for (int i = 0; i < 125; ++i) {
      const double x = 17.3 * i + 0.01 * p;
      std::snprintf(record, sizeof record, "p%05d,%.6g,%.7g\n", p, x, 400.0 + 120.0 * std::exp(-x / 900.0));
      text += record;
    }
  }
  return text;
}

// The reader's cost a row: items are records.
void read_export(benchmark::State& state) {
  const std::string text = export_text();
  batch::ReadOptions options;
  options.profile_column = "profile";
  std::int64_t records = 0;
  for (auto _ : state) {
    const auto reader = batch::read_table_text(text, "field.csv", options);
    batch::ProfileInput profile;
    while (reader->next(profile)) records += static_cast<std::int64_t>(profile.profile.distance.size());
  }
  state.SetItemsProcessed(records);
}

BENCHMARK(search)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(refinement)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(refinement_in_workspace)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(refinement_free_relief)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(refinement_free_relief_axmax)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(whole_row)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(row_without_search)->Arg(20)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_export)->Unit(benchmark::kMillisecond);

}  // namespace
