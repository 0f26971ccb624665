// The search stage sequence and the driver's switches, run in-process on a
// set clock.
#include "driver/stages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/recording_writer.h"
#include "support/scratch_dir.h"

namespace tarnfit::driver {
namespace {

using tarnfit::testing::FakeTime;
using tarnfit::testing::read_file;
using tarnfit::testing::ScratchDir;
using tarnfit::testing::write_file;

// Runs the driver on small inputs in a scratch folder and checks the text it leaves on the listing
// and the console. All tests but one go through run_in_scratch, which takes the switches, the
// input text and a FakeTime, and then search the returned text for return lines, parameter reports
// and fit tables. The remaining test calls run_search_stages directly to see the time limit
// variable change. The clock steers how a search ends: frozen, it leaves convergence to stop it;
// advancing at each reading, it reaches the time limit after a countable number of readings.
constexpr const char* kWorkedExample =
    "Example hill, west slope\n150.0\n2000.0\n   distance   height\n"
    "0.0    150.0\n500.0  140.0\n1000.0 110.0\n1500.0 60.0\n2000.0 0.0\n";

struct RunOutput {
  std::string listing;
  std::string console;
  std::vector<std::string> lines;  // of the listing
};

// The console goes to a temporary file that is rewound and read back once run returns, and the
// listing is read while dir is still in scope. The clock is taken by reference, so a test can
// inspect time.calls afterwards, and a second run with the same object carries on from the first.
RunOutput run_in_scratch(const RunSettings& settings, const std::string& input, FakeTime& time) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), input);
  std::FILE* console = std::tmpfile();
  run(settings, time, console, dir.path());
  RunOutput out;
  std::rewind(console);
  // c stays an int until it has been compared, because EOF lies outside the range of character
  // values.
  for (int c = 0; (c = std::fgetc(console)) != EOF;) out.console += static_cast<char>(c);
  std::fclose(console);
  out.listing = read_file(dir.file("tarnfit.lst"));
  std::size_t start = 0;
  // Only text ended by a newline becomes a line; an unterminated tail stays in listing alone.
  for (std::size_t end = 0; (end = out.listing.find('\n', start)) != std::string::npos; start = end + 1) {
    out.lines.push_back(out.listing.substr(start, end - start));
  }
  return out;
}

std::vector<std::string> lines_starting(const RunOutput& out, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : out.lines) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Counts matches that do not overlap. The search moves on by the length of what, which therefore
// must not be empty.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The value follows the 85 columns of code and message and the 20 characters of "     FUNCTION
// VALUE:", hence 105. A shorter line makes substr throw.
float function_value(const std::string& return_line) { return std::stof(return_line.substr(105)); }

// Builds the expected line in fixed columns: a blank stands in for the sign of a code that is not
// negative, the message is padded or cut at column 85, and the value is right-aligned in 20
// columns. The value may have at most 20 characters, or the unsigned subtraction wraps.
std::string return_line(std::int32_t code, const std::string& message, const std::string& value) {
  std::string line = "1RETURN VALUE:" + std::string(code < 0 ? "" : " ") + std::to_string(code) + "     " + message;
  line.resize(85, ' ');
  line += "     FUNCTION VALUE:";
  return line + std::string(20 - value.size(), ' ') + value;
}

TEST(Stages, BuiltInSettingsRunTheEvolutionStrategyAlone) {
  FakeTime time;
  const RunOutput out = run_in_scratch(kBuiltInSettings, kWorkedExample, time);
  EXPECT_EQ(out.listing, read_file(std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/tarnfit.lst"));
  EXPECT_EQ(out.console, read_file(std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/console.txt"));
}

TEST(Stages, RandomSearchDoublesTheTimeLimitAndHandsOnItsPoint) {
  FakeTime time;
  time.advance_per_call = 10;  // each clock reading 10 s after the one before
  const RunOutput out = run_in_scratch(
      RunSettings{.random_search = true, .evolution_strategy = true, .third_stage = false, .time_limit = 60.0f},
      kWorkedExample, time);
  // The SKIP number has one digit per switch: 100 for the random search, 10 for the evolution
  // strategy and 1 for the third stage. Both of the first two give 110.
  EXPECT_NE(out.listing.find("SKIP=110"), std::string::npos);
  const auto returns = lines_starting(out, "1RETURN VALUE:");
  ASSERT_EQ(returns.size(), 2u);
  // Code and message fill 21 + 18 = 39 characters, so 40 include one blank after the message and
  // rule out a longer one, while the function value stays out of the comparison.
  EXPECT_EQ(returns[0].substr(0, 40), return_line(1, "TIME LIMIT REACHED", "").substr(0, 40));
  EXPECT_EQ(returns[1].substr(0, 40), return_line(1, "TIME LIMIT REACHED", "").substr(0, 40));
  // The random search stage reads the clock at entry and after each of its 6 trials
  // (0..60 s); evol then has 120 s: entry at 70, cycle ends at 80..190.
  EXPECT_EQ(time.calls, 1 + 6 + 1 + 12);
  // evol starts from the random search stage's point, and its best value never rises.
  EXPECT_LE(function_value(returns[1]), function_value(returns[0]));
  EXPECT_EQ(lines_starting(out, " PARAMETER VALUES:").size(), 2u);
}

TEST(Stages, SequenceDoublesTheTimeLimitVariable) {
  RunState run;
  ParameterTable table;
  // The start values go in before build_parameter_table, which is handed no other source for them.
  table.best_point[0] = 150.0f;
  table.best_point[1] = 2000.0f;
  build_parameter_table(table, run.grens);
  const std::vector<float> distance{0, 1000};
  const std::vector<float> height{150, 100};
  run.savit.set_points(distance, height);
  run.flag.mode = model::kModeEvaluate;
  tarnfit::testing::RecordingWriter listing;
  tarnfit::testing::RecordingWriter console;
  FakeTime time;
  time.advance_per_call = 30;
  StageState state;
  float time_limit = 60.0f;
  run_search_stages(
      RunSettings{.random_search = true, .evolution_strategy = false, .third_stage = false, .time_limit = 60.0f},
      time_limit, table, state, run,
      StageIo{model::FitIo{{}, &listing, nullptr}, clock::ClockIo{&time, &listing, &console}});
  // The settings still say 60; the doubling shows in the variable passed by reference, and happens
  // although the evolution strategy is off.
  EXPECT_EQ(time_limit, 120.0f);
  EXPECT_EQ(state.status, search::SearchCode::time_limit);
  EXPECT_EQ(table.best_point[0], 150.0f);  // held by its equal limits
  EXPECT_EQ(table.best_point[1], 2000.0f);
}

TEST(Stages, ThirdStageReportsCodeOneAndRepeatsTheFinalReport) {
  FakeTime time;  // a frozen clock: the search ends by convergence
  const RunOutput out = run_in_scratch(
      RunSettings{.random_search = false, .evolution_strategy = true, .third_stage = true, .time_limit = 60.0f},
      kWorkedExample, time);
  const std::string golden = read_file(std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/tarnfit.lst");
  std::string expected_start = golden;
  // Both texts are 8 characters long, so the columns after them do not move and the rest of the
  // golden listing must match unchanged.
  expected_start.replace(expected_start.find("SKIP= 10"), 8, "SKIP= 11");
  ASSERT_EQ(out.listing.substr(0, expected_start.size()), expected_start);
  const std::string third = out.listing.substr(expected_start.size());
  const std::string expected_third =
      return_line(1, "HESSIAN IS NOT POSITIVE DEFINITE", "0.00671") + "\n\n PARAMETER VALUES :\n" +
      "                   RELIEF  =    0.15000D+03\n" + "                   AXMAX   =    0.20000D+04\n" +
      "                   EXPO    =    0.22110D+01\n" + "                   SCALE   =    0.32802D+04\n\n";
  ASSERT_EQ(third.substr(0, expected_third.size()), expected_third);
  // The fit table of the result a second time, on the listing and on the console.
  EXPECT_EQ(count(out.listing, "Fitted Value"), 2u);
  // One more than on the listing, because the console gets a fit table even when no stage runs, as
  // the next test shows.
  EXPECT_EQ(count(out.console, "Fitted Value"), 3u);
  EXPECT_EQ(count(out.console, "BEST MINIMUM: (NPASS= 402)"), 1u);
}

TEST(Stages, NoSearchStageMeansNoFinalReport) {
  FakeTime time;
  const RunOutput off = run_in_scratch(
      RunSettings{.random_search = false, .evolution_strategy = false, .third_stage = false, .time_limit = 30.0f},
      kWorkedExample, time);
  // The 30 s asked for are listed as 60.
  EXPECT_NE(off.listing.find("EVOL TIME LIMIT=   60.  SECONDS     SKIP=  0"), std::string::npos);
  // The text is 21 characters and 5 newlines, 26 in all, so nothing may follow the start message.
  EXPECT_EQ(off.listing.substr(off.listing.size() - 26), " CALCULATIONS STARTED\n\n\n\n\n");
  EXPECT_EQ(count(off.console, "Fitted Value"), 1u);

  const RunOutput third_only = run_in_scratch(
      RunSettings{.random_search = false, .evolution_strategy = false, .third_stage = true, .time_limit = 60.0f},
      kWorkedExample, time);
  const auto returns = lines_starting(third_only, "1RETURN VALUE:");
  ASSERT_EQ(returns.size(), 1u);
  // Without the evolution strategy before it, the third stage reports 6.95536 for the same input,
  // against 0.00671 in the test above.
  EXPECT_EQ(returns[0], return_line(1, "HESSIAN IS NOT POSITIVE DEFINITE", "6.95536"));
  EXPECT_EQ(count(third_only.listing, "Fitted Value"), 1u);
  EXPECT_EQ(count(third_only.console, "BEST MINIMUM: (NPASS=   2) 6.95536"), 1u);
}

TEST(Stages, NegativeAxmaxFindsNoFeasiblePointAndStillReports) {
  FakeTime time;
  time.advance_per_call = 1;
  const std::string input = "Reversed\n150\n-2000\nh\n0 150\n-1000 100\n-2000 0\n";
  const RunOutput out = run_in_scratch(kBuiltInSettings, input, time);
  // The four numbers are AXMAX times 1, 0.5, 0.01 and 100. With AXMAX at -2000 the last two come
  // out as -20 and -200000, in falling order, so no value lies between them as lower and upper
  // limit.
  EXPECT_NE(out.listing.find("  4 SCALE    -.2000E+04   -.1000E+04    -.2000E+02   -.2000E+06"), std::string::npos);
  const auto returns = lines_starting(out, "1RETURN VALUE:");
  ASSERT_EQ(returns.size(), 1u);
  const bool timed = returns[0].find("NO FEASIBLE POINT FOUND;TIME LIMIT REACHED") != std::string::npos;
  const bool converged = returns[0].substr(14, 30) == "-2     NO FEASIBLE POINT FOUND ";
  EXPECT_TRUE(timed || converged) << returns[0];
  EXPECT_EQ(count(out.listing, "Fitted Value"), 1u);
  EXPECT_EQ(count(out.console, "BEST MINIMUM"), 2u);
}

TEST(Stages, ZeroAxmaxFixesScaleToo) {
  FakeTime time;
  time.advance_per_call = 1;
  const RunOutput out = run_in_scratch(kBuiltInSettings, "Flat\n150\n0\nh\n0 150\n", time);
  // The same multiples of an AXMAX of 0 are all 0, which makes the limits equal and leaves SCALE
  // no room to move.
  EXPECT_NE(out.listing.find("  4 SCALE    0.0000E+00   0.0000E+00    0.0000E+00   0.0000E+00"), std::string::npos);
  EXPECT_NE(out.listing.find("                   SCALE   =        0.00000"), std::string::npos);
}

}  // namespace
}  // namespace tarnfit::driver
