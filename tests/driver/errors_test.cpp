// How a run ends on each file error: one message on standard error, status 2,
// nothing already on disk lost. The whole input is read before the listing is
// created, so an input error leaves no listing behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <unistd.h>

#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

struct ErrorCase {
  const char* name;
  const char* input;  // nullptr: no input file
  const char* message;
};

// A failure names the case and shows its input.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name << " " << (c.input != nullptr ? ::testing::PrintToString(c.input) : "(no input file)");
}

class RunErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RunErrors, ReportFileLineAndProblemWithStatusTwo) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  if (c.input != nullptr) write_file(dir.file("tarnfit.inp"), c.input);
  const ProcessResult result = run_tarnfit(dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, std::string("tarnfit: ") + c.message + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(file_exists(dir.file("tarnfit.lst")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunErrors,
    ::testing::Values(
        ErrorCase{"missing_input", nullptr,
                  "tarnfit.inp: cannot open: No such file or directory (the input file must be in the working "
                  "directory)"},
        ErrorCase{"empty_input", "", "tarnfit.inp: line 1: the file is empty: the first record must be the run title"},
        ErrorCase{"ends_before_relief", "T\n", "tarnfit.inp: line 2: the file ends before the RELIEF start value"},
        ErrorCase{"ends_before_axmax", "T\n150\n", "tarnfit.inp: line 3: the file ends before the AXMAX start value"},
        ErrorCase{"ends_before_heading", "T\n150\n2000\n",
                  "tarnfit.inp: line 4: the file ends before the point heading record"},
        ErrorCase{"bad_relief", "T\n1S0\n",
                  "tarnfit.inp: line 2: \"1S0\" is not a number (reading the RELIEF start value)"},
        ErrorCase{"bad_height", "T\n150\n2000\nh\n0 150\n500 ?\n",
                  "tarnfit.inp: line 6: \"?\" is not a number (reading the point 2)"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(RunErrors, InputErrorComesBeforeAnExistingListingAndLeavesIt) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), "T\n150\n2000\nh\n0 150\n500 ?\n");
  write_file(dir.file("tarnfit.lst"), "an earlier listing\n");
  const ProcessResult result = run_tarnfit(dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "tarnfit: tarnfit.inp: line 6: \"?\" is not a number (reading the point 2)\n");
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), "an earlier listing\n");
}

TEST(RunErrors, ExistingListingIsLeftByteForByte) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), "T\n150\n2000\nh\n0 150\n");
  const std::string earlier("1\nan earlier listing\0with any bytes\n", 36);
  write_file(dir.file("tarnfit.lst"), earlier);
  const ProcessResult result = run_tarnfit(dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err,
            "tarnfit: tarnfit.lst: already exists; remove or rename it first (tarnfit never replaces a listing)\n");
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), earlier);
  EXPECT_EQ(result.out, "");
}

TEST(RunErrors, LinkInPlaceOfTheListingIsNotFollowed) {
  for (const bool dangling : {false, true}) {
    ScratchDir dir;
    write_file(dir.file("tarnfit.inp"), "T\n150\n2000\nh\n0 150\n");
    if (!dangling) write_file(dir.file("precious"), "keep me\n");
    ASSERT_EQ(::symlink("precious", dir.file("tarnfit.lst").c_str()), 0);
    const ProcessResult result = run_tarnfit(dir.path());
    EXPECT_EQ(result.exit_status, 2);
    if (dangling) {
      EXPECT_FALSE(file_exists(dir.file("precious")));
    } else {
      EXPECT_EQ(read_file(dir.file("precious")), "keep me\n");
    }
  }
}

TEST(RunErrors, SecondRunInTheSameDirectoryKeepsTheFirstListing) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), "T\n150\n2000\nh\n0 150\n500 140\n1000 110\n1500 60\n2000 0\n");
  ASSERT_EQ(run_tarnfit(dir.path()).exit_status, 0);
  const std::string first = read_file(dir.file("tarnfit.lst"));
  const ProcessResult second = run_tarnfit(dir.path());
  EXPECT_EQ(second.exit_status, 2);
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), first);
}

}  // namespace
}  // namespace tarnfit::testing
