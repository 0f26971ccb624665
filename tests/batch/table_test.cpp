// The table reader: RFC 4180 fields, line ends, the separator chosen from the
// header, and the texts it refuses; the same records whatever the blocks in
// which the bytes arrive.
#include "batch/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnfit::batch {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Hands the bytes over `step` at a time, so that every line end and quote
// also falls on a block boundary.
class Dribble final : public ByteSource {
 public:
  // Keeps a view of the text, which must outlive the source. The step must be at least 1, since a
  // count of 0 is what read gives at the end of the text.
  Dribble(std::string_view text, std::size_t step) : text_(text), step_(step) {}
  std::size_t read(char* buffer, std::size_t size) override {
    StringSource part(text_.substr(0, std::min(step_, text_.size())));
    const std::size_t count = part.read(buffer, std::min(size, step_));
    // Drops what was really delivered, which is less than a step when the caller's buffer is
    // smaller.
    text_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view text_;
  std::size_t step_;
};

// records[i] starts on line lines[i]. The separator stays 0 when there is no header.
struct Read {
  char separator = 0;
  Records records;  // the header first
  std::vector<long> lines;
};

Read read_all(std::string_view text, std::size_t step = 1 << 20) {
  Dribble source(text, step);
  TableReader reader(source);
  Read read;
  std::vector<std::string> header;
  if (!reader.read_header(header)) return read;
  read.separator = reader.separator();
  read.records.push_back(header);
  read.lines.push_back(reader.record_line());
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
    // Copies the views into strings, so the kept records do not depend on how long the reader
    // holds the bytes behind them.
    read.records.emplace_back(fields.begin(), fields.end());
    read.lines.push_back(reader.record_line());
  }
  return read;
}

TEST(TableReader, ReadsFieldsAsRfc4180QuotesThem) {
  struct Case {
    const char* name;
    std::string text;
    char separator;
    Records records;
    std::vector<long> lines;
  };
  // In the semicolon case the header has two semicolons outside quotes and its only comma inside
  // them, so the decimal comma in 1,5 stays part of the field. A header without any separator
  // falls back to the comma.
  const std::vector<Case> cases = {
      {"plain", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no line end at the end", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"crlf and blank lines", "a;b\r\n\r\n1;2\r\n\n3;4\r\n", ';', {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 3, 5}},
      {"lone cr", "a\tb\r1\t2\r", '\t', {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"quoted separators, quotes and a line end",
       "id,\"note, long\"\n\"x\"\"y\",\"two\nlines\"\n7,8\n",
       ',',
       {{"id", "note, long"}, {"x\"y", "two\nlines"}, {"7", "8"}},
       {1, 2, 4}},
      {"a quote inside an unquoted field is kept", "a,b\n5\" tall,2\n", ',', {{"a", "b"}, {"5\" tall", "2"}}, {1, 2}},
      {"empty fields", "a,b,c\n,,\n", ',', {{"a", "b", "c"}, {"", "", ""}}, {1, 2}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "distance,z\n1,2\n",
       ',',
       {{"distance", "z"}, {"1", "2"}},
       {1, 2}},
      // The most frequent of the three outside quotes wins.
      {"semicolons beside decimal commas",
       "\"a,1\";b;c\n1,5;2;3\n",
       ';',
       {{"a,1", "b", "c"}, {"1,5", "2", "3"}},
       {1, 2}},
      {"one column", "distance\n1\n", ',', {{"distance"}, {"1"}}, {1, 2}},
  };
  for (const Case& c : cases) {
    // Step 1 splits every CR LF pair, doubled quote and byte order mark between reads, step 3 cuts
    // at other places, and the last step is longer than any of these texts.
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      const Read read = read_all(c.text, step);
      EXPECT_EQ(read.separator, c.separator) << c.name;
      EXPECT_EQ(read.records, c.records) << c.name << ", step " << step;
      EXPECT_EQ(read.lines, c.lines) << c.name << ", step " << step;
    }
  }
}

TEST(TableReader, EmptyInputHasNoHeader) {
  // Blank lines before a header are skipped, so a text of line ends alone has none. That is a
  // plain false, not a TableError.
  for (const char* text : {"", "\n\n", "\r\n"}) {
    StringSource source(text);
    TableReader reader(source);
    std::vector<std::string> fields;
    EXPECT_FALSE(reader.read_header(fields)) << text;
  }
}

TEST(TableReader, RefusesWhatIsNotATable) {
  struct Case {
    std::string text;
    long line;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {std::string("a,b\n1,2\n3,\0\n", 12), 3, "not a text file"},
      {"a,b\n1,\"open\n2,3\n", 2, "quoted field is not closed"},
      {"a,b\n" + std::string(TableReader::kMaxRecordBytes + 10, '7') + "\n", 2, "longer than 1 MiB"},
  };
  for (const Case& c : cases) {
    StringSource source(c.text);
    TableReader reader(source);
    std::vector<std::string> header;
    std::vector<std::string_view> fields;
    try {
      ASSERT_TRUE(reader.read_header(header));
      // The loop body is empty because only the error matters; reading to the end without one
      // reaches ADD_FAILURE.
      while (reader.next(fields)) {
      }
      ADD_FAILURE() << "no error for " << c.problem;
    } catch (const TableError& error) {
      EXPECT_EQ(error.line(), c.line) << c.problem;
      // Looks for part of the message only, so the words around it may change.
      EXPECT_NE(error.problem().find(c.problem), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tarnfit::batch
