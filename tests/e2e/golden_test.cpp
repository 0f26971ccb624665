// The reference runs: each input gives its listing and console byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

class GoldenRun : public ::testing::TestWithParam<const char*> {};

// What standard error shows after each reference run: nothing, or the notes on
// a doubtful fit (which change neither the listing, the console nor the status).
std::string expected_notes(const std::string& run) {
  if (run == "empty-points") {
    return "tarnfit: note: the misfit is not a number: no points were read; the points begin on line 5, after the "
           "title, the RELIEF and AXMAX start values and a heading line\n";
  }
  return "";
}

TEST_P(GoldenRun, ListingAndConsoleMatchByteForByte) {
  const std::string golden = std::string(TARNFIT_GOLDEN_DIR) + "/" + GetParam();
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), read_file(golden + "/tarnfit.inp"));
  const ProcessResult result = run_tarnfit(dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, expected_notes(GetParam()));
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), read_file(golden + "/tarnfit.lst"));
  EXPECT_EQ(result.out, read_file(golden + "/console.txt"));
  // The input file is only read.
  EXPECT_EQ(read_file(dir.file("tarnfit.inp")), read_file(golden + "/tarnfit.inp"));
}

TEST_P(GoldenRun, SecondRunRepeatsTheFirst) {
  const std::string golden = std::string(TARNFIT_GOLDEN_DIR) + "/" + GetParam();
  ScratchDir first;
  ScratchDir second;
  write_file(first.file("tarnfit.inp"), read_file(golden + "/tarnfit.inp"));
  write_file(second.file("tarnfit.inp"), read_file(golden + "/tarnfit.inp"));
  const ProcessResult a = run_tarnfit(first.path());
  const ProcessResult b = run_tarnfit(second.path());
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(read_file(first.file("tarnfit.lst")), read_file(second.file("tarnfit.lst")));
}

INSTANTIATE_TEST_SUITE_P(ReferenceRuns, GoldenRun,
                         ::testing::Values("worked-example", "km-15pt", "long-70pt", "empty-points"),
                         [](const auto& case_info) { return test_name(case_info.param); });

}  // namespace
}  // namespace tarnfit::testing
