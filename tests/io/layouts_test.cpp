// The line layouts as data: every literal text of a layout stands at its
// columns in the reference listing and console, and the lines are as long as
// the layouts say; the line builder puts the literals around the fields.
#include "io/layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.h"

namespace tarnfit::io {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Checks `line` against `layout`: its length and every literal at its columns.
template <std::size_t N>
void expect_layout(const std::string& line, const LineLayout<N>& layout) {
  SCOPED_TRACE(line);
  EXPECT_EQ(line.size(), layout.length());
  for (std::size_t i = 0; i < N; ++i) {
    if (layout.pieces[i].is_field()) continue;
    const Columns columns = layout.columns(i);
    EXPECT_EQ(std::string_view(line).substr(columns.start, columns.width), layout.text(i)) << "piece " << i;
  }
}

const std::string kGolden = std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/";

TEST(Layouts, LiteralsStandAtTheirColumnsInTheReferenceListing) {
  const std::vector<std::string> lines = lines_of(testing::read_file(kGolden + "tarnfit.lst"));
  ASSERT_GT(lines.size(), 40u);
  expect_layout(lines[3], kTitleLine);
  expect_layout(lines[5], kTimeLimitLine);
  expect_layout(lines[8], kParameterCountLine);
  EXPECT_EQ(lines[10], kParameterTableHeading);
  EXPECT_EQ(lines[11], kParameterTableRule);
  for (std::size_t i = 14; i < 18; ++i) expect_layout(lines[i], kParameterTableRow);
  EXPECT_EQ(lines[20], kCalculationsStarted);
  expect_layout(lines[25], kReturnLine);
  EXPECT_EQ(lines[27], kParameterValuesHeading);
  for (std::size_t i = 28; i < 32; ++i) expect_layout(lines[i], kParameterValuesRow);
  EXPECT_EQ(lines[34], kFitTableHeading);
  for (std::size_t i = 36; i < lines.size(); ++i) expect_layout(lines[i], kFitTableRow);
}

TEST(Layouts, LiteralsStandAtTheirColumnsInTheReferenceConsole) {
  // The console drops each record's first character, its line control.
  const std::vector<std::string> lines = lines_of(testing::read_file(kGolden + "console.txt"));
  ASSERT_EQ(lines.size(), 20u);
  expect_layout(" " + lines[8], kBestMinimumLine);
  expect_layout(" " + lines[9], kParameterLine);
  expect_layout(" " + lines[18], kBestMinimumLine);
}

TEST(Layouts, ColumnsFollowFromThePieces) {
  EXPECT_EQ(kReturnLine.start(kReturnCode), 14u);
  EXPECT_EQ(kReturnLine.columns(kReturnMessage).start, 21u);
  EXPECT_EQ(kReturnLine.columns(kReturnMessage).end(), 85u);
  EXPECT_EQ(kReturnLine.columns(kReturnValue).start, 105u);
  EXPECT_EQ(kParameterValuesRow.columns(kValuesField).start, 28u);
  EXPECT_EQ(kTitleLine.columns(kTitleField).width, 60u);
}

TEST(LineBuilder, PutsTheLiteralsAroundTheFields) {
  EXPECT_EQ(LineBuilder(kBestMinimumLine).integer(401).general(0.00671233).line(),
            " BEST MINIMUM: (NPASS= 401)0.671233E-02");
  // A message longer than its field is cut; a shorter one padded on the right.
  const std::string line = LineBuilder(kReturnLine).integer(-2).left_aligned(std::string(70, 'm')).fixed(1.5f).line();
  EXPECT_EQ(line.size(), kReturnLine.length());
  EXPECT_EQ(line.substr(0, 21), "1RETURN VALUE:-2     ");
  EXPECT_EQ(line.substr(21, 64), std::string(64, 'm'));
  EXPECT_EQ(LineBuilder(kNumctErrorLine).left_aligned("x").line(),
            " ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = x");
  EXPECT_EQ(LineBuilder(kParameterValuesRowDouble).chars("EXPO    ").exponent(2.21101).line(),
            "                   EXPO    =    0.22110D+01");
}

}  // namespace
}  // namespace tarnfit::io
