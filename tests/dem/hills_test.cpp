/*
 * Checks the reading of hill centres from a file and from a single "x,y" text. Accepted input is
 * compared value by value; refused input must throw RunError, and for faulty files the message
 * must begin with the path and, where a line is at fault, its number.
 */
#include "dem/hills.h"

#include <gtest/gtest.h>

#include "dem_support.h"

namespace tarnfit::dem {
namespace {

using tarnfit::testing::ScratchDir;
using tarnfit::testing::write_file;

TEST(ReadCentres, HeadingCommentsBlanksAndOptionalRadius) {
  ScratchDir dir;
  write_file(dir.file("c.csv"),
             "# hills of the survey\r\n"
             "id, easting, northing, radius\r\n"
             "\r\n"
             "A, 500100.5, 5200000, 800\r\n"
             "B,500900,5201000\r\n"
             "C,+1e3,-2.5,\n");
  const auto hills = read_centres(dir.file("c.csv"));
  ASSERT_EQ(hills.size(), 3u);
  EXPECT_EQ(hills[0].id, "A");
  EXPECT_EQ(hills[0].x, 500100.5);
  EXPECT_EQ(hills[0].y, 5200000.0);
  EXPECT_EQ(hills[0].radius, 800.0);
  // The number is that of the line in the file, with the comment, the heading and the blank line
  // counted: A stands on the fourth.
  EXPECT_EQ(hills[0].origin, dir.file("c.csv") + ": line 4");
  // B has no fourth field and C an empty one; both leave the radius unset, which differs from a
  // radius of 0.
  EXPECT_FALSE(hills[1].radius);
  EXPECT_EQ(hills[2].x, 1000.0);
  EXPECT_EQ(hills[2].y, -2.5);
  EXPECT_FALSE(hills[2].radius);
}

TEST(ReadCentres, FaultsNameTheLine) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Each message is only the beginning of the expected one, after the path. The text with a zero
  // byte is given its length, 13, because a string made from the bare literal would end at that
  // byte. A long field is cut to 40 characters before the dots: the quoted radius shows its quote
  // and 39 digits.
  const Case cases[] = {
      {"A,1,2\nB,3\n", "line 2: 2 fields; a hill is \"id,x,y\" or \"id,x,y,radius\""},
      {"A,1,2,3,4\n", "line 1: 5 fields"},
      {"A,1,2\nB,x,2\n", "line 2: the x coordinate \"x\" is not a number"},
      {"A,1,nan\n", "line 1: the y coordinate \"nan\" is not a number"},
      {"A,1,2,wide\n", "line 1: the radius \"wide\" is not a number"},
      {"A,1,2\n#\nA,3,4\n", "line 3: hill \"A\" is given twice"},
      {"a/b,1,2\n", "line 1: the hill id \"a/b\" holds a character"},
      {"Mt Fuji,1,2\n", "line 1: the hill id \"Mt Fuji\" holds a character"},
      {"-x,1,2\n", "line 1: the hill id \"-x\" starts with '-'"},
      {",1,2\n", "line 1: the hill id is empty"},
      {"# nothing\n\n", "holds no hills"},
      {"A,+-5,2\n", "line 1: the x coordinate \"+-5\" is not a number"},
      // Control characters and long fields are shown printable and short.
      {"A,1\r2,3\n", "line 1: the x coordinate \"1\\x0D2\" is not a number"},
      {std::string("A,1,2\nB,\0\x01,3\n", 13), "line 2: the x coordinate \"\\x00\\x01\" is not a number"},
      {std::string(5000, 'x') + ",1,2\n", "line 1: a line longer than 4096 bytes: this is not a file of hill centres"},
      {std::string(201, 'x') + ",1,2\n",
       "line 1: the hill id \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is longer than 200 bytes"},
      {"A,1,2,\"1234567890123456789012345678901234567890123\"\n",
       "line 1: the radius \"\"123456789012345678901234567890123456789...\" is not a number"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("bad.csv");
    write_file(path, c.text);
    try {
      read_centres(path);
      // Without this, a faulty text that was read without complaint would pass unnoticed.
      ADD_FAILURE() << c.text << " was read";
    } catch (const RunError& error) {
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(std::string(error.what()).rfind(path + ": " + c.message, 0), 0u) << error.what();
    }
  }
  EXPECT_THROW(read_centres(dir.file("missing.csv")), RunError);
}

// A byte order mark without a heading line is not part of the first id; a
// line that never ends (a device, a file that is not a list of hills) is
// refused at its bound, not read to the end of memory.
TEST(ReadCentres, ByteOrderMarkAndEndlessInput) {
  ScratchDir dir;
  // The mark is a literal of its own because A is a hexadecimal digit and would otherwise be taken
  // into the escape \xBF.
  write_file(dir.file("bom.csv"),
             "\xEF\xBB\xBF"
             "A,1,2\n");
  const auto hills = read_centres(dir.file("bom.csv"));
  ASSERT_EQ(hills.size(), 1u);
  EXPECT_EQ(hills[0].id, "A");
  try {
    read_centres("/dev/zero");
    ADD_FAILURE() << "/dev/zero was read";
  } catch (const RunError& error) {
    EXPECT_STREQ(error.what(), "/dev/zero: line 1: a line longer than 4096 bytes: this is not a file of hill centres");
  }
}

TEST(ParseCentre, TwoNumbers) {
  const GivenHill hill = parse_centre("12.5,-3", "cone");
  EXPECT_EQ(hill.x, 12.5);
  EXPECT_EQ(hill.y, -3.0);
  EXPECT_EQ(hill.id, "cone");
  // Too few numbers, too many, words, a wrong separator and an empty text are all refused.
  for (const char* bad : {"12.5", "1,2,3", "a,b", "1;2", ""}) EXPECT_THROW(parse_centre(bad, "cone"), RunError) << bad;
  // The coordinates are good here, so it is the id that is refused: ids are checked on this path
  // as well as in files.
  EXPECT_THROW(parse_centre("1,2", "a,b"), RunError);
}

}  // namespace
}  // namespace tarnfit::dem
