// The README and docs/file-formats.md show the real output of the worked example.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

// Keeps the documentation in step with the program. One test runs the worked example and looks for
// its console and listing text in the documents; the other takes the annotated input out of the
// format description, strips its notes and compares it with the example file. The fences are part
// of the text searched for, so a shown block must hold the output whole, with nothing added before
// or after it.
TEST(Readme, ShowsTheWorkedExampleAsTheProgramWritesIt) {
  const std::string readme = read_file(std::string(TARNFIT_SOURCE_DIR) + "/README.md");
  const std::string formats = read_file(std::string(TARNFIT_SOURCE_DIR) + "/docs/file-formats.md");
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), read_file(std::string(TARNFIT_SOURCE_DIR) + "/examples/worked-example.inp"));
  const ProcessResult result = run_tarnfit(dir.path());
  ASSERT_EQ(result.exit_status, 0);
  const std::string console = "```\n" + result.out + "```\n";
  const std::string listing = "```\n" + read_file(dir.file("tarnfit.lst")) + "```\n";
  EXPECT_NE(readme.find(console), std::string::npos);
  EXPECT_NE(formats.find(console), std::string::npos);
  EXPECT_NE(formats.find(listing), std::string::npos);
}

// The annotated input of docs/file-formats.md is the worked example's input,
// once its notes are taken off.
TEST(Readme, TheAnnotatedInputIsTheWorkedExample) {
  const std::string formats = read_file(std::string(TARNFIT_SOURCE_DIR) + "/docs/file-formats.md");
  const std::string input = read_file(std::string(TARNFIT_SOURCE_DIR) + "/examples/worked-example.inp");
  // If the heading is gone, the inner find gives npos, the outer search from there finds nothing
  // either, and the assertion below stops the test.
  const std::size_t start = formats.find("```\n", formats.find("An annotated example"));
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = formats.find("```\n", start + 4);
  ASSERT_NE(end, std::string::npos);
  std::string stripped;
  // The fence with its newline is 4 characters, so this is the first line inside the block.
  std::size_t line_start = start + 4;
  while (line_start < end) {
    const std::size_t line_end = formats.find('\n', line_start);
    std::string line = formats.substr(line_start, line_end - line_start);
    // The note is cut before the blanks are trimmed, so "150.0   # note" becomes "150.0". A line
    // without '#' is kept whole, since find then gives npos.
    line = line.substr(0, line.find('#'));
    // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    stripped += line + "\n";
    line_start = line_end + 1;
  }
  std::string plain;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t line_end = input.find('\n', pos);
    std::string line = input.substr(pos, line_end - pos);
    // Dropping '\r' as well lets an input with CRLF line ends compare equal.
    line.erase(line.find_last_not_of(" \r") + 1);
    plain += line + "\n";
    // A last line without a newline has to end the loop here, as npos + 1 would start again at 0.
    pos = line_end == std::string::npos ? input.size() : line_end + 1;
  }
  EXPECT_EQ(stripped, plain);
}

}  // namespace
}  // namespace tarnfit::testing
