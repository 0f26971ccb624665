// The rows as CSV and as JSON Lines: quoting, numbers that read back to the
// same bits, values that are not finite, and the same fields in both.
#include "batch/output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "batch/table.h"

namespace tarnfit::batch {
namespace {

TEST(Numbers, ShortestFormReadsBackToTheSameBits) {
  const float floats[] = {0.1f, 2.2110054f, 3280.1956f, 1e-45f, 3.4028235e38f, -0.0f, 16777217.0f};
  for (const float f : floats) {
    const float back = std::strtof(number_text(f).c_str(), nullptr);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << number_text(f);
  }
  EXPECT_EQ(number_text(0.1f), "0.1");  // not the double 0.100000001490116...
  const double doubles[] = {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 3578.1497183340653};
  for (const double d : doubles) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(number_text(d).c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(d))
        << number_text(d);
  }
  EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(number_text(-std::numeric_limits<float>::infinity()), "-inf");
}

std::vector<Field> sample_fields() {
  return {{"profile", std::string("cone, \"7\"\nnorth")},
          {"title", std::string("H\xFCgel")},  // Latin-1, not UTF-8
          {"points", std::int64_t{25}},
          {"base", Value()},
          {"search_misfit", std::numeric_limits<float>::quiet_NaN()},
          {"misfit", 0.005008792040407605},
          {"scale", std::numeric_limits<double>::infinity()},
          {"search_expo", 2.2110054f}};
}

// The rows of a table (a header line, then the rows) as the table reader gives
// them back.
std::vector<std::vector<std::string>> read_back(const std::string& table) {
  StringSource source(table);
  TableReader reader(source);
  std::vector<std::string> header;
  std::vector<std::string_view> fields;
  std::vector<std::vector<std::string>> rows;
  if (!reader.read_header(header)) return rows;
  while (reader.next(fields)) rows.emplace_back(fields.begin(), fields.end());
  return rows;
}

TEST(RowText, CsvQuotesAsRfc4180AndReadsBack) {
  const std::string text = row_text(Format::csv, sample_fields());
  EXPECT_EQ(text, "\"cone, \"\"7\"\"\nnorth\",H\xFCgel,25,,nan,0.005008792040407605,inf,2.2110054\n");
  // The table reader gives the fields back.
  const auto rows = read_back("h1,h2,h3,h4,h5,h6,h7,h8\n" + text);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "cone, \"7\"\nnorth");
  EXPECT_EQ(rows[0][3], "");
}

// A cell is quoted when it holds a comma, a quote, a carriage return or a line
// feed (a quote doubled inside), and only then; each reads back as it was.
TEST(RowText, CsvQuotesACellExactlyWhenItMust) {
  const struct {
    const char* text;
    const char* cell;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {" blanks and ; semicolons ", " blanks and ; semicolons "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"\r\n", "\"\r\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string row = row_text(Format::csv, {{"profile", std::string(c.text)}, {"points", std::int64_t{1}}});
    EXPECT_EQ(row, std::string(c.cell) + ",1\n");
    const auto rows = read_back("profile,points\n" + row);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][0], c.text);
  }
}

TEST(RowText, JsonLinesHoldTheSameFields) {
  const std::string text = row_text(Format::json, sample_fields());
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line
  const nlohmann::json row = nlohmann::json::parse(text);
  EXPECT_EQ(row["profile"], "cone, \"7\"\nnorth");
  EXPECT_EQ(row["title"], "H\xEF\xBF\xBDgel");  // the byte that is not UTF-8 replaced
  EXPECT_EQ(row["points"], 25);
  EXPECT_TRUE(row["base"].is_null());
  EXPECT_TRUE(row["search_misfit"].is_null());
  EXPECT_TRUE(row["scale"].is_null());
  EXPECT_EQ(row["misfit"].get<double>(), 0.005008792040407605);
  EXPECT_EQ(static_cast<float>(row["search_expo"].get<double>()), 2.2110054f);
  // The fields keep their order.
  EXPECT_LT(text.find("\"profile\""), text.find("\"title\""));
  EXPECT_LT(text.find("\"misfit\""), text.find("\"search_expo\""));
}

TEST(HeaderText, NamesTheColumnsOfARow) {
  EXPECT_TRUE(
      header_text(Format::csv)
          .starts_with(
              "profile,title,points,base,relief,axmax,search_code,search_message,search_evaluations,search_misfit,"
              "search_expo,search_scale,misfit,expo,scale,expo_se,scale_se,expo_scale_corr,flags"));
  EXPECT_EQ(header_text(Format::json), "");
}

}  // namespace
}  // namespace tarnfit::batch
