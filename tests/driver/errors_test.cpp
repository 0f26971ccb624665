// How a run ends on each file error: one message on standard error, status 2,
// nothing already on disk lost.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

constexpr const char* kHeader =
    "1\n\n\n *** T                                                            ***\n\n"
    "     EVOL TIME LIMIT=   60.  SECONDS     SKIP= 10\n\n\n";

struct ErrorCase {
  const char* name;
  const char* input;  // nullptr: no input file
  const char* message;
  const char* listing;  // what the listing holds afterwards; nullptr: no listing
};

class RunErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RunErrors, ReportFileLineAndProblemWithStatusTwo) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  if (c.input != nullptr) write_file(dir.file("tarnfit.inp"), c.input);
  const ProcessResult result = run_tarnfit(dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, std::string("tarnfit: ") + c.message + "\n");
  EXPECT_EQ(result.out, "");
  if (c.listing == nullptr) {
    EXPECT_FALSE(file_exists(dir.file("tarnfit.lst")));
  } else {
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), c.listing);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunErrors,
    ::testing::Values(
        ErrorCase{"missing_input", nullptr,
                  "tarnfit.inp: cannot open: No such file or directory (the input file must be in the working "
                  "directory)",
                  nullptr},
        ErrorCase{"empty_input", "", "tarnfit.inp: line 1: the file is empty: the first record must be the run title",
                  ""},
        ErrorCase{"ends_before_relief", "T\n", "tarnfit.inp: line 2: the file ends before the RELIEF start value",
                  kHeader},
        ErrorCase{"ends_before_axmax", "T\n150\n", "tarnfit.inp: line 3: the file ends before the AXMAX start value",
                  kHeader},
        ErrorCase{"ends_before_heading", "T\n150\n2000\n",
                  "tarnfit.inp: line 4: the file ends before the point heading record", kHeader},
        ErrorCase{"bad_relief", "T\n1S0\n", "tarnfit.inp: line 2: \"1S0\" is not a number (reading the RELIEF start value)",
                  kHeader},
        ErrorCase{"bad_height", "T\n150\n2000\nh\n0 150\n500 ?\n",
                  "tarnfit.inp: line 6: \"?\" is not a number (reading the point 2)", kHeader}),
    [](const auto& info) { return std::string(info.param.name); });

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
