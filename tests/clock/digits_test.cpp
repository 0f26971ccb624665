// The digit conversion numct and the year conversion yr4c of the run clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock/digits.h"
#include "driver/run.h"
#include "io/errors.h"
#include "support/recording_writer.h"
#include "support/scratch_dir.h"

namespace tarnfit::clock {
namespace {

using tarnfit::testing::RecordingWriter;

TEST(Numct, GivesTheValueOfTheFirstCharacter) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0", 0}, {"1", 1}, {"2", 2}, {"3", 3},          {"4", 4},  {"5", 5},  {"6", 6},
      {"7", 7}, {"8", 8}, {"9", 9}, {"7 and more", 7}, {"3x", 3}, {"45", 4},
  };
  RecordingWriter listing;
  for (const Case& c : cases) EXPECT_EQ(numct(c.text, listing), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(listing.records().empty());
}

TEST(Numct, AnyOtherCharacterWritesTheErrorLineAndStopsWithCodeOne) {
  // A blank, letters (O beside zero), signs and the characters either side of
  // the digits in the character set.
  for (const char* text : {" ", "a", "O", "Z", "+", "-", "/", ":", ".", " 5"}) {
    SCOPED_TRACE(::testing::Message() << '"' << text << '"');
    RecordingWriter listing;
    try {
      numct(text, listing);
      ADD_FAILURE() << "numct returned";
    } catch (const StopRun& stop) {
      EXPECT_EQ(stop.code(), 1);
    }
    const std::string line = std::string(" ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = ") + text[0];
    ASSERT_EQ(listing.records().size(), 1u);
    EXPECT_EQ(listing.records()[0], line);
    EXPECT_EQ(listing.records()[0].size(), 52u);
  }
}

TEST(Yr4c, WindowsTwoDigitYearsAndReportsTheOthers) {
  struct Case {
    std::int32_t year;
    std::int32_t expected;
    const char* console_line;  // nullptr: no message
  };
  const Case cases[] = {
      {0, 2000, nullptr},
      {5, 2005, nullptr},
      {98, 2098, nullptr},
      {99, 1999, nullptr},
      {1001, 1001, nullptr},
      {2003, 2003, nullptr},
      {9999, 9999, nullptr},
      {100, 100, " ERROR in YR4C --- Year not recognized:  100"},
      {150, 150, " ERROR in YR4C --- Year not recognized:  150"},
      {1000, 1000, " ERROR in YR4C --- Year not recognized:  1000"},
      {-1, -1, " ERROR in YR4C --- Year not recognized:  -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    RecordingWriter console;
    std::int32_t year = c.year;
    yr4c(year, console);
    EXPECT_EQ(year, c.expected);
    if (c.console_line != nullptr) {
      ASSERT_EQ(console.records().size(), 1u);
      EXPECT_EQ(console.records()[0], c.console_line);
    } else {
      EXPECT_TRUE(console.records().empty());
    }
  }
}

// A clock text that is not all digits stops the whole run: the listing ends with
// the numct error line, standard error holds "1" and the process exits with 1.
TEST(NumctDeathTest, BadClockCharacterStopsTheRun) {
  using namespace tarnfit::testing;
  ScratchDir dir;
  const std::string golden = std::string(TARNFIT_GOLDEN_DIR) + "/worked-example";
  const std::string example = read_file(golden + "/tarnfit.inp");
  write_file(dir.file("tarnfit.inp"), example);
  EXPECT_EXIT(
      {
        if (std::freopen(dir.file("console.txt").c_str(), "w", stdout) == nullptr) std::abort();
        RawTime clock_with_letter("20031102", "12x500.000");
        std::exit(driver::run_program(driver::kBuiltInSettings, clock_with_letter, stderr, stdout, dir.path()));
      },
      ::testing::ExitedWithCode(1), "^1\n$");

  const std::string listing = read_file(dir.file("tarnfit.lst"));
  EXPECT_NE(listing.find(" CALCULATIONS STARTED"), std::string::npos);
  EXPECT_TRUE(listing.ends_with("\n ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = x\n")) << listing;
  // The console shows the start values' fit table and best minimum lines, and
  // nothing of the search.
  const std::string golden_console = read_file(golden + "/console.txt");
  const std::size_t first_q = golden_console.find("\nQ =");
  ASSERT_NE(first_q, std::string::npos);
  EXPECT_EQ(read_file(dir.file("console.txt")), golden_console.substr(0, golden_console.find('\n', first_q + 1) + 1));
  EXPECT_EQ(read_file(dir.file("tarnfit.inp")), example);
}

}  // namespace
}  // namespace tarnfit::clock
