// Every bundled example profile runs to a normal end: the search converges well
// within the time limit, so the example repeats exactly on every machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

class ExampleRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleRun, ConvergesWithNormalReturn) {
  const std::string input = std::string(TARNFIT_EXAMPLES_DIR) + "/" + GetParam() + ".inp";
  ASSERT_TRUE(std::filesystem::is_regular_file(input)) << input;
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), read_file(input));
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = run_tarnfit(dir.path());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const std::string listing = read_file(dir.file("tarnfit.lst"));
  EXPECT_NE(listing.find("1RETURN VALUE: 2     NORMAL RETURN "), std::string::npos) << listing;
  // Convergence takes milliseconds; anything near the limit means the example drifted.
  EXPECT_LT(seconds, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun,
                         ::testing::Values("worked-example", "steep-cinder-cone", "gentle-drumlin", "inselberg-km",
                                           "noisy-moraine-200pt"),
                         [](const auto& case_info) { return test_name(case_info.param); });

}  // namespace
}  // namespace tarnfit::testing
