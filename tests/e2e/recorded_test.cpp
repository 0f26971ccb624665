// Listings and console output recorded before the evaluation was made faster:
// every example and every recorded profile must still give them byte for byte.
// tests/e2e/record-example.sh records a newly added example.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/fit.h"
#include "driver/run.h"
#include "model/fast_fit.h"
#include "support/evaluation_code.h"
#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRecorded = fs::path(TARNFIT_SOURCE_DIR) / "tests/e2e/recorded";

// What standard error shows after a recorded run: nothing, or the notes on a
// doubtful fit (which change neither the listing, the console nor the status).
std::string expected_notes(const fs::path& recorded) {
  if (recorded.filename() == "wide-range") {
    return "tarnfit: note: 3 of 16 distances lie beyond AXMAX (1000), the farthest 1e+09: the model hill falls below "
           "zero there; check AXMAX, the distance at which the hill reaches its base\n";
  }
  return "";
}

void expect_recorded_run(const fs::path& input, const fs::path& recorded) {
  SCOPED_TRACE(input.string());
  ASSERT_TRUE(fs::exists(recorded / "tarnfit.lst"))
      << "no recorded output in " << recorded.string() << "; record it with tests/e2e/record-example.sh";
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), read_file(input.string()));
  const ProcessResult result = run_tarnfit(dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, expected_notes(recorded));
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), read_file((recorded / "tarnfit.lst").string()));
  EXPECT_EQ(result.out, read_file((recorded / "console.txt").string()));
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Every input with recorded outputs: (input, folder of the recorded outputs).
std::vector<std::pair<fs::path, fs::path>> recorded_runs() {
  std::vector<std::pair<fs::path, fs::path>> runs;
  for (const fs::path& input : sorted_entries(TARNFIT_EXAMPLES_DIR)) {
    if (input.extension() == ".inp") runs.emplace_back(input, kRecorded / "examples" / input.stem());
  }
  for (const fs::path& dir : sorted_entries(kRecorded / "profiles")) runs.emplace_back(dir / "tarnfit.inp", dir);
  return runs;
}

// A processor without AVX2 runs the scalar code, one without AVX-512 the AVX2
// code: the same outputs, run here in this process with each code forced (the
// AVX2 code skipped on a processor without it).
class NarrowerEvaluation : public ::testing::TestWithParam<model::EvaluationCode> {};

TEST_P(NarrowerEvaluation, GivesEveryRecordedListingAndConsole) {
  const model::EvaluationCode code = GetParam();
  if (!processor_runs(code)) GTEST_SKIP() << lacking(code);
  const ForcedEvaluationCode forced(code);
  for (const auto& [input, recorded] : recorded_runs()) {
    SCOPED_TRACE(input.string());
    ScratchDir dir;
    write_file(dir.file("tarnfit.inp"), read_file(input.string()));
    std::FILE* console = std::fopen(dir.file("console.txt").c_str(), "w");
    ASSERT_NE(console, nullptr);
    clock::SystemTime system_time;
    const int status = driver::run_program(driver::kBuiltInSettings, system_time, stderr, console, dir.path());
    std::fclose(console);
    EXPECT_EQ(status, driver::kExitNormal);
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), read_file((recorded / "tarnfit.lst").string()));
    EXPECT_EQ(read_file(dir.file("console.txt")), read_file((recorded / "console.txt").string()));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, NarrowerEvaluation,
                         ::testing::Values(model::EvaluationCode::scalar, model::EvaluationCode::avx2),
                         [](const ::testing::TestParamInfo<model::EvaluationCode>& code) {
                           return code.param == model::EvaluationCode::scalar ? "Scalar" : "Avx2";
                         });

TEST(RecordedOutputs, EveryExampleGivesItsRecordedListingAndConsole) {
  int examples = 0;
  for (const fs::path& input : sorted_entries(TARNFIT_EXAMPLES_DIR)) {
    if (input.extension() != ".inp") continue;
    ++examples;
    expect_recorded_run(input, kRecorded / "examples" / input.stem());
  }
  EXPECT_GT(examples, 0);
}

TEST(RecordedOutputs, LargeAndWideProfilesGiveTheirRecordedListingAndConsole) {
  int profiles = 0;
  for (const fs::path& dir : sorted_entries(kRecorded / "profiles")) {
    ++profiles;
    expect_recorded_run(dir / "tarnfit.inp", dir);
  }
  EXPECT_GT(profiles, 0);
}

// Worker threads for every profile, whatever its length: the same outputs.
TEST(RecordedOutputs, TheWorkerThreadsGiveEveryRecordedListingAndConsole) {
  for (const auto& [input, recorded] : recorded_runs()) {
    SCOPED_TRACE(input.string());
    const FitResult result =
        fit(read_inp_file(input.string()),
            FitOptions{.keep_texts = true, .evaluation = {.min_points_for_workers = 0, .most_threads = 4}});
    EXPECT_EQ(result.listing, read_file((recorded / "tarnfit.lst").string()));
    EXPECT_EQ(result.console, read_file((recorded / "console.txt").string()));
  }
}

}  // namespace
}  // namespace tarnfit::testing
