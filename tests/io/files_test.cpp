/*
 * Tests reading the input text and writing the listing and console output. The tables of good and
 * bad inputs both go through read_input(), which asks a RecordReader for the records in their
 * fixed order; good rows compare the values, bad rows the message of the FileError. The output
 * tests write records and then read the bytes back from a scratch directory or a temporary stream.
 * One of them forks a child with a small file size limit to make a write fail.
 */
#include "io/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/errors.h"
#include "support/scratch_dir.h"

namespace tarnfit::io {
namespace {

using tarnfit::testing::read_file;
using tarnfit::testing::ScratchDir;
using tarnfit::testing::write_file;

// The defaults are overwritten by any read that succeeds; points stays empty when the text ends
// after the heading, which is valid input.
struct ReadResult {
  std::string title;
  float relief = 0.0f;
  float axmax = 0.0f;
  std::vector<std::pair<float, float>> points;
};

// Reads a whole input text the way a run does.
ReadResult read_input(const std::string& content) {
  // The calls below share the reader's position, so their order is the file format: title, RELIEF,
  // AXMAX, heading, points. The strings passed along name the item in error messages and must
  // match the table of bad inputs.
  RecordReader input(content, kInputName);
  ReadResult result;
  result.title = input.read_title();
  // Takes the first value and drops the rest of its line: "150.0 200.0" gives 150, and the next
  // call starts on a later line.
  result.relief = input.read_value("RELIEF start value");
  result.axmax = input.read_value("AXMAX start value");
  input.skip_record("point heading record");
  // Holds one distance and its partner, which may stand on separate lines. A lone last distance
  // ends the loop without an error and is dropped. The 1 passed below appears as "point 1" in
  // messages whichever pair is being read: the overflow row fails in its second pair and still
  // expects "point 1".
  float point[2];
  while (input.read_values(point, "point", 1)) result.points.emplace_back(point[0], point[1]);
  return result;
}

using Points = std::vector<std::pair<float, float>>;

// name becomes part of the GoogleTest test name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct ReadCase {
  const char* name;
  const char* content;
  float relief;
  float axmax;
  Points points;
};

// A failure names the case and shows its input.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name << " " << ::testing::PrintToString(c.content); }

class FreeFormat : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FreeFormat, ReadsStartValuesAndPoints) {
  const ReadCase& c = GetParam();
  const ReadResult result = read_input(c.content);
  // Compared exactly, without a tolerance, because reading must give the nearest float. 16777217
  // lies halfway between two floats and gives 16777216, 1e-50 gives 0, and 1e-40 survives as a
  // subnormal.
  EXPECT_EQ(result.relief, c.relief);
  EXPECT_EQ(result.axmax, c.axmax);
  EXPECT_EQ(result.points, c.points);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeFormat,
    ::testing::Values(
        ReadCase{"plain", "T\n150.0\n2000.0\nh\n0.0 150.0\n500.0 140.0\n", 150.0f, 2000.0f, {{0, 150}, {500, 140}}},
        ReadCase{"notations", "T\n1.5E2\n2.D3\nh\n.5 -1.5e+1\n+7 1.25d-1\n", 150.0f, 2000.0f,
                 {{0.5f, -15.0f}, {7.0f, 0.125f}}},
        ReadCase{"integer_and_point", "T\n150.\n2000\nh\n", 150.0f, 2000.0f, {}},
        ReadCase{"extra_values_ignored", "T\n150.0 200.0\n2000.0 junk\nh\n1 2 3\n4 5\n", 150.0f, 2000.0f,
                 {{1, 2}, {4, 5}}},
        ReadCase{"blank_records_passed_over", "T\n\n   \n150\n\n2000\nh\n\n1 2\n\n", 150.0f, 2000.0f, {{1, 2}}},
        ReadCase{"one_value_per_line", "T\n150\n2000\nh\n1\n2\n3\n4\n", 150.0f, 2000.0f, {{1, 2}, {3, 4}}},
        ReadCase{"dangling_distance_dropped", "T\n150\n2000\nh\n1 2\n3\n", 150.0f, 2000.0f, {{1, 2}}},
        ReadCase{"commas_and_tabs", "T\n150\n2000\nh\n1,2\n3 , 4\n5\t6\n7,\t8,\n", 150.0f, 2000.0f,
                 {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        ReadCase{"crlf_line_ends", "T\r\n150\r\n2000\r\nh\r\n1 2\r\n3 4", 150.0f, 2000.0f, {{1, 2}, {3, 4}}},
        ReadCase{"empty_point_list", "T\n150\n2000\nh", 150.0f, 2000.0f, {}},
        ReadCase{"underflow_keeps_tiny_value", "T\n1e-50\n1e-40\nh\n", 0.0f, 1e-40f, {}},
        ReadCase{"rounds_to_nearest_float", "T\n0.1\n16777217\nh\n", 0.1f, 16777216.0f, {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });
// clang-format on

TEST(Title, IsPaddedOrCutToSixtyColumns) {
  EXPECT_EQ(read_input("Ten chars!\n1\n1\nh\n").title, "Ten chars!" + std::string(50, ' '));
  const std::string seventy = std::string(60, 'a') + std::string(10, 'b');
  EXPECT_EQ(read_input(seventy + "\n1\n1\nh\n").title, std::string(60, 'a'));
  // An empty first line is a valid title of 60 blanks; only a file without any record is an error.
  EXPECT_EQ(read_input("\n1\n1\nh\n").title, std::string(60, ' '));
}

struct BadInput {
  const char* name;
  const char* content;
  const char* message;  // what() of the error, the file name replaced by F
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name << " " << ::testing::PrintToString(c.content); }

class InputErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(InputErrors, NameTheLineAndTheProblem) {
  const BadInput& c = GetParam();
  try {
    read_input(c.content);
    // FAIL() returns from the test rather than throwing, so the handler below sees only errors
    // raised by read_input().
    FAIL() << "no error";
  } catch (const FileError& error) {
    std::string what = error.what();
    what = what.substr(what.find(": ") + 2);
    EXPECT_EQ(what, c.message);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, InputErrors,
    ::testing::Values(
        BadInput{"empty_file", "", "line 1: the file is empty: the first record must be the run title"},
        BadInput{"no_relief", "T\n", "line 2: the file ends before the RELIEF start value"},
        BadInput{"no_axmax", "T\n150\n\n", "line 4: the file ends before the AXMAX start value"},
        BadInput{"no_heading", "T\n150\n2000\n", "line 4: the file ends before the point heading record"},
        BadInput{"word_for_relief", "T\nabc\n", "line 2: \"abc\" is not a number (reading the RELIEF start value)"},
        BadInput{"nan_word", "T\n150\nNaN\n", "line 3: \"NaN\" is not a number (reading the AXMAX start value)"},
        BadInput{"inf_word", "T\n150\n2000\nh\n1 inf\n", "line 5: \"inf\" is not a number (reading the point 1)"},
        BadInput{"hex_float", "T\n0x10\n", "line 2: \"0x10\" is not a number (reading the RELIEF start value)"},
        BadInput{"exponent_without_digits", "T\n1.5E\n",
                 "line 2: \"1.5E\" is not a number (reading the RELIEF start value)"},
        BadInput{"overflow", "T\n150\n2000\nh\n0 0\n1 1e39\n",
                 "line 6: \"1e39\" is beyond the range of single precision (reading the point 1)"},
        BadInput{"binary_bytes", "T\n15\x01" "0\n", "line 2: \"15\\x010\" is not a number (reading the RELIEF start value)"},
        BadInput{"empty_value_between_commas", "T\n150\n2000\nh\n1,,2\n",
                 "line 5: empty value before a comma (reading the point 1)"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });
// clang-format on

TEST(InputFileOpen, MissingFileAndDirectoryAreErrors) {
  ScratchDir dir;
  EXPECT_THROW(read_input_file(dir.file("tarnfit.inp")), FileError);
  // POSIX lets a directory be opened for reading, so a check of the open call alone would not be
  // enough to give this error.
  EXPECT_THROW(read_input_file(dir.path()), FileError);
}

TEST(ListingFileOpen, NeverOpensAnExistingFileOrLink) {
  ScratchDir dir;
  const std::string listing = dir.file("tarnfit.lst");
  write_file(listing, "earlier listing\n");
  try {
    ListingFile file(listing);
    FAIL() << "opened an existing listing";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("already exists; remove or rename it first"), std::string::npos);
  }
  // The refused open must not have truncated the file before noticing that it exists.
  EXPECT_EQ(read_file(listing), "earlier listing\n");

  const std::string target = dir.file("target");
  const std::string link = dir.file("link.lst");
  // The link points to a name that does not exist. A test for existence that follows links would
  // find nothing, and a plain create would then make the target, so both the error and the absent
  // target are checked.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_THROW(ListingFile file(link), FileError);
  EXPECT_FALSE(tarnfit::testing::file_exists(target));
}

TEST(ListingFileWrite, KeepsTheFirstCharacterAndEachLineAsWritten) {
  ScratchDir dir;
  {
    ListingFile file(dir.file("tarnfit.lst"));
    // The listing keeps the "1" as text, where Console turns it into a form feed.
    file.record("1");
    file.record("");
    file.flush();
    // The lines are on disk once flushed.
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), "1\n\n");
    file.record(" text");
    file.close();
  }
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), "1\n\n text\n");
  {
    // A run that ends early still leaves every line made before it ended.
    ScratchDir other;
    {
      // There is no close() here: the end of the block destroys the file object, and that must
      // write out both lines.
      ListingFile file(other.file("tarnfit.lst"));
      file.record("1");
      file.record(" made before the error");
    }
    EXPECT_EQ(read_file(other.file("tarnfit.lst")), "1\n made before the error\n");
  }
}

TEST(ListingFileWrite, AFailedWriteNamesTheFirstLineNotWritten) {
  ScratchDir dir;
  const std::string path = dir.file("tarnfit.lst");
  // In a child process the file may grow to 12 bytes only: "1\n" and the first
  // ten bytes of line 2, all three lines being written out at once.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write at the
    // limit fails with an error code that ListingFile can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{12, 12};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      ListingFile file(path);
      file.record("1");
      file.record(" the second line");
      file.record(" the third line");
      file.close();
    } catch (const FileError& error) {
      // The exit status carries the result to the parent: 0 for the right message, 1 for another
      // one, 2 when no error came. _exit() keeps the child from running on into the other tests
      // and from running the destructor of dir, which belongs to the parent.
      const std::string what = error.what();
      ::_exit(what.find("tarnfit.lst: line 2: cannot write: ") != std::string::npos ? 0 : 1);
    }
    ::_exit(2);
  }
  // -1 does not read as a normal exit, so a failed fork or wait stops at the assertion below.
  int status = -1;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "1\n");  // the whole lines before it, not a piece of it
}

TEST(ConsoleLineControl, ConsumesTheFirstCharacter) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    // A line end is held back until the next record's first character is known: blank gives "\n",
    // '0' gives "\n\n", '1' gives "\n\f", and '+' gives "\r" alone, so that "over" lands on the
    // line before. The first record has no line end before it, and an empty record makes an empty
    // line.
    Console console(stream);
    console.record(" first");
    console.record("0after an empty line");
    console.record("+over");
    console.record("1new page");
    console.record("");
    console.record("  ");
    // Writes the line end still owed to the last record.
    console.finish();
  }
  // C requires a repositioning call between writing to a stream and reading from it.
  std::rewind(stream);
  std::string text;
  for (int c = 0; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  EXPECT_EQ(text, "first\n\nafter an empty line\rover\n\fnew page\n\n \n");
}

// The console gathers its records in a buffer of its own: whatever their
// number and length, the stream gets the bytes of the records in order, up to
// flush() as soon as it is called.
TEST(ConsoleLineControl, GathersRecordsOfAnyLengthInOrder) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // Collects the same records as a string and serves as the yardstick here; the literal text in
  // the test above ties Console to fixed bytes.
  ConsoleText expected;
  auto stream_text = [stream] {
    // Empties only the stream's own buffer. Bytes still held by the Console stay missing from the
    // text, which is how the check after flush() notices them.
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    for (int c = 0; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    // Goes back to the end, so that records written after this check follow the earlier ones.
    std::fseek(stream, 0, SEEK_END);
    return text;
  };
  {
    Console console(stream);
    auto both = [&](const std::string& record) {
      console.record(record);
      expected.record(record);
    };
    // The row of dots runs from 0 to 49 characters, so record ends fall at varying places in the
    // buffer.
    for (int i = 0; i < 3000; ++i)
      both(" record " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), '.'));
    both(" " + std::string(200000, 'x'));  // longer than the whole buffer
    both(" after it");
    console.flush();
    EXPECT_EQ(stream_text(), expected.text());
    both("0last");
    console.finish();
    expected.finish();
  }
  EXPECT_EQ(stream_text(), expected.text());
  std::fclose(stream);
}

}  // namespace
}  // namespace tarnfit::io
