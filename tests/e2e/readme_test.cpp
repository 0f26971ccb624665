// The README shows the real output of the worked example.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

TEST(Readme, ShowsTheWorkedExampleAsTheProgramWritesIt) {
  const std::string readme = read_file(std::string(TARNFIT_SOURCE_DIR) + "/README.md");
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), read_file(std::string(TARNFIT_SOURCE_DIR) + "/examples/worked-example.inp"));
  const ProcessResult result = run_tarnfit(dir.path());
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_NE(readme.find("```\n" + result.out + "```\n"), std::string::npos);
  EXPECT_NE(readme.find("```\n" + read_file(dir.file("tarnfit.lst")) + "```\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnfit::testing
