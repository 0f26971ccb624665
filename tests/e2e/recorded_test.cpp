// Listings and console output recorded before the evaluation was made faster:
// every example and every recorded profile must still give them byte for byte.
// tests/e2e/record-example.sh records a newly added example.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tarnfit::testing
