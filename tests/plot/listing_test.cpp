// Reading a tarnfit listing back for the picture, and telling a finished listing
// of this input from a missing, unfinished or foreign one.
#include "plot/listing.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "io/errors.h"
#include "io/layouts.h"
#include "plot/profile.h"
#include "plot/svg.h"
#include "support/scratch_dir.h"

namespace tarnfit::plot {
namespace {

using testing::read_file;

// Feeds parse_listing with two kinds of text, the golden listings of reference runs and listings
// that TextListing collects from the io line writers, and checks the FinalReport that comes back.
// Spoiled listings are made from the worked example by first_lines and replaced, and error_of
// turns the refusal into text so that the whole message is compared. same_run_error goes a step
// further and checks a parsed listing against a profile read from an input file. The expected line
// numbers and values are those of the golden files and must change with them.
std::string golden(const std::string& run, const std::string& file) {
  return read_file(std::string(TARNFIT_GOLDEN_DIR) + "/" + run + "/" + file);
}

// Collects records as the listing file would hold them.
class TextListing final : public io::RecordWriter {
 public:
  // Ends each record with a newline, so that the collected text can be handed to parse_listing
  // like the contents of a file.
  void record(std::string_view text) override {
    text_ += text;
    text_ += '\n';
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Each name is padded to eight columns, and the order is that of FinalReport's params: index 2 is
// EXPO and index 3 is SCALE.
const std::array<std::string, 4> kNames = {"RELIEF  ", "AXMAX   ", "EXPO    ", "SCALE   "};

// A listing made with the program's own line writers.
std::string written_listing(std::int32_t code, const char* message, float best_value,
                            const std::array<float, 4>& values, int rows, bool third_stage) {
  TextListing out;
  // The 19 characters of the title and 41 spaces fill a title field of 60 columns.
  io::write_run_header(out, std::string("Made by the writers") + std::string(41, ' '), 60.0f, 10);
  io::write_parameter_count_line(out, 4);
  io::write_calculations_started_line(out);
  io::write_return_line(out, code, message, best_value);
  io::write_parameter_values_line(out, kNames, values);
  // Row i has the distance 10 * i, so three rows stand at 0, 10 and 20. The heights are the same
  // in each row because the tests look only at the number of rows.
  const auto fit_table = [&] {
    io::write_fit_table_heading(out);
    for (int i = 0; i < rows; ++i) io::write_fit_table_row(out, 10.0f * static_cast<float>(i), 5.0f, 4.5f);
  };
  fit_table();
  // A third stage adds a second return line, value line and fit table after the first ones,
  // without a new header. Its code 1 and its message are fixed here, so that a test can tell them
  // from the code and message it passed in.
  if (third_stage) {
    io::write_return_line(out, 1, "HESSIAN IS NOT POSITIVE DEFINITE", 0.25f);
    const std::array<double, 4> wide = {values[0], values[1], values[2], values[3]};
    io::write_parameter_values_line_double(out, kNames, wide);
    fit_table();
  }
  return out.text();
}

// Gives the message of the refusal, or "(no error)" when the text is accepted, so that a wrongly
// accepted listing shows up as a text mismatch. Only FileError is caught; another exception fails
// the test.
std::string error_of(const std::string& text) {
  try {
    parse_listing(text, "tarnfit.lst");
  } catch (const io::FileError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(ReadListing, TakesTheFinalReportOfAReferenceRun) {
  const FinalReport report = parse_listing(golden("worked-example", "tarnfit.lst"), "tarnfit.lst");
  // The title keeps its padding: 24 characters and 36 spaces make 60.
  EXPECT_EQ(report.title, "Example hill, west slope" + std::string(36, ' '));
  EXPECT_EQ(report.return_code, 2);
  EXPECT_EQ(report.message, "NORMAL RETURN");
  // The function value stays the text that was printed, which also lets the run without points
  // report "NaN" below.
  EXPECT_EQ(report.function_value, "0.00671");
  EXPECT_DOUBLE_EQ(report.params[0], 150.0);
  EXPECT_DOUBLE_EQ(report.params[1], 2000.0);
  EXPECT_DOUBLE_EQ(report.params[2], 2.21101);
  EXPECT_DOUBLE_EQ(report.params[3], 3280.19556);
  EXPECT_EQ(report.param_fields[3], "3280.19556");
  EXPECT_EQ(report.fit_rows, 5u);

  const FinalReport empty = parse_listing(golden("empty-points", "tarnfit.lst"), "tarnfit.lst");
  EXPECT_EQ(empty.function_value, "NaN");
  // A fit table with a heading and no rows is a complete report, unlike a listing whose last table
  // is missing.
  EXPECT_EQ(empty.fit_rows, 0u);
}

// A searched parameter whose value is a limit of the parameter table, as the
// table writes it, is marked, and the picture marks it; a held one never is.
TEST(ReadListing, MarksAParameterAtItsLimit) {
  const std::string text = golden("worked-example", "tarnfit.lst");
  const FinalReport normal = parse_listing(text, "tarnfit.lst");
  EXPECT_EQ(normal.at_lower, (std::array<bool, 4>{}));
  EXPECT_EQ(normal.at_upper, (std::array<bool, 4>{}));
  std::string limits = text;
  // The lambda returns nothing because ASSERT_NE needs a void function, and a failed search leaves
  // only the lambda. The old and new texts used with it have equal lengths, so the columns that
  // follow do not move.
  const auto set = [&](const std::string& from, const std::string& to) {
    ASSERT_NE(limits.find(from), std::string::npos) << from;
    limits.replace(limits.find(from), from.size(), to);
  };
  set("EXPO    =        2.21101", "EXPO    =        0.10000");
  set("SCALE   =     3280.19556", "SCALE   =   200000.00000");
  const FinalReport report = parse_listing(limits, "tarnfit.lst");
  // EXPO, at index 2, now stands at 0.10000, its lower limit, and SCALE, at index 3, at
  // 200000.00000, its upper one.
  EXPECT_EQ(report.at_lower, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_EQ(report.at_upper, (std::array<bool, 4>{false, false, false, true}));
  const std::string svg =
      render_svg(read_profile(std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/tarnfit.inp"), report);
  EXPECT_NE(svg.find("<tspan class=\"at-limit\" font-weight=\"bold\" fill=\"#b30000\">EXPO 0.10000 (at its lower "
                     "limit)</tspan>"),
            std::string::npos);
  EXPECT_NE(svg.find(">SCALE 200000.00000 (at its upper limit)</tspan>"), std::string::npos);
  // Near a limit is not at it.
  set("EXPO    =        0.10000", "EXPO    =        0.10010");
  EXPECT_FALSE(parse_listing(limits, "tarnfit.lst").at_lower[2]);
}

TEST(ReadListing, ReadsWhatTheProgramsWritersWrite) {
  // The name "x" is only a label for error messages; no such file is opened.
  const FinalReport infeasible = parse_listing(
      written_listing(-2, "NO FEASIBLE POINT FOUND", 12345.5f, {30.0f, -995.0f, 0.1f, -9.95f}, 3, false), "x");
  EXPECT_EQ(infeasible.return_code, -2);
  EXPECT_EQ(infeasible.message, "NO FEASIBLE POINT FOUND");
  EXPECT_EQ(infeasible.function_value, "12345.50000");
  EXPECT_DOUBLE_EQ(infeasible.params[1], -995.0);
  // The float -9.95f is not exactly -9.95, but the listing holds decimal text and that text is
  // read as a double, so the comparison holds.
  EXPECT_DOUBLE_EQ(infeasible.params[3], -9.95);
  EXPECT_EQ(infeasible.fit_rows, 3u);

  // After a third stage the last report is its own, with the values in double form.
  const FinalReport third =
      parse_listing(written_listing(2, "NORMAL RETURN", 0.5f, {150.0f, 2000.0f, 2.5f, 3000.0f}, 2, true), "x");
  // Code 2 was passed in for the first report; code 1 shows that the later return line replaced
  // it.
  EXPECT_EQ(third.return_code, 1);
  EXPECT_EQ(third.message, "HESSIAN IS NOT POSITIVE DEFINITE");
  EXPECT_TRUE(third.double_form);
  // 0.15000D+03 is 0.15 times 1000, so 150. The field keeps the text with its D, while params
  // holds the number.
  EXPECT_EQ(third.param_fields[0], "0.15000D+03");
  EXPECT_DOUBLE_EQ(third.params[3], 3000.0);
  // Each of the two tables has 2 rows; a count carried over from the first would give 4.
  EXPECT_EQ(third.fit_rows, 2u);
}

// The worked example's listing with its first n lines kept.
std::string first_lines(std::size_t n) {
  const std::string text = golden("worked-example", "tarnfit.lst");
  std::size_t end = 0;
  // Each step moves end just past the next newline, so the kept text ends with a complete line. n
  // must not exceed the number of lines: after the last newline find gives npos, and npos + 1
  // wraps to 0.
  for (std::size_t i = 0; i < n; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// Changes the first occurrence in a copy of the text. The searched text must be there, since
// replace at npos throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ReadListing, RefusesListingsThatAreNotFinishedOrNotTarnfits) {
  const std::string full = golden("worked-example", "tarnfit.lst");
  const std::string numct = first_lines(25) + " ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = x\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "tarnfit.lst: is empty: not a tarnfit listing"},
      {"other text", "1\nhello\n\n world\n\n\n",
       "tarnfit.lst: is not a tarnfit listing (it does not begin with tarnfit's run header)"},
      {"header only", first_lines(8), "tarnfit.lst: is unfinished: it ends before \"CALCULATIONS STARTED\""},
      {"search running", first_lines(25), "tarnfit.lst: is unfinished: the search has not reported (no return line)"},
      {"stop code 1", numct,
       "tarnfit.lst: line 26: the run stopped on a clock error (ERROR IN SUBR. NUMCT) and has no final report"},
      {"values cut", first_lines(31), "tarnfit.lst: line 32: is unfinished: the parameter values are cut short"},
      {"no fit table", first_lines(33),
       "tarnfit.lst: is unfinished: the final fit table is missing (the run stopped before its final report)"},
      {"last line cut", full.substr(0, full.size() - 10),
       "tarnfit.lst: line 41: is unfinished: its last line is cut short"},
      {"asterisks", replaced(full, "     3280.19556", "***************"),
       "tarnfit.lst: line 32: the value of SCALE is shown as asterisks (too wide for its field), so the hill cannot "
       "be drawn"},
      {"row changed", replaced(full, "         0.0       150.0       150.0", "0 150 150"),
       "tarnfit.lst: line 37: expected a row of the final fit table (36 columns)"},
      {"return line changed", replaced(full, "FUNCTION VALUE:", "MISFIT VALUE:  "),
       "tarnfit.lst: line 26: the return line is not in tarnfit's layout"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.what;
}

TEST(ReadListing, MissingFileNamesTheCause) {
  testing::ScratchDir dir;
  try {
    // The scratch folder is empty, so opening the file fails, and the message must give both the
    // system's reason and the hint to run tarnfit.
    read_listing(dir.file("tarnfit.lst"));
    FAIL() << "no error";
  } catch (const io::FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              dir.file("tarnfit.lst") +
                  ": cannot open: No such file or directory (run tarnfit first: it writes the listing)");
  }
}

// Takes the input by the name of its run and the listing as text, so that the two can come from
// different runs. read_profile stands outside the try, so a bad input fails the test; an error
// from parse_listing comes back as text, just as one from check_same_run does.
std::string same_run_error(const std::string& input_run, const std::string& listing_text) {
  testing::ScratchDir dir;
  testing::write_file(dir.file("tarnfit.inp"), golden(input_run, "tarnfit.inp"));
  const Profile profile = read_profile(dir.file("tarnfit.inp"));
  try {
    check_same_run(profile, parse_listing(listing_text, "tarnfit.lst"), "tarnfit.lst");
  } catch (const io::FileError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(SameRun, ListingMustBeOfTheInputBeside) {
  // In empty-points, a profile without points has to agree with a table without rows.
  for (const char* run : {"worked-example", "km-15pt", "long-70pt", "empty-points"}) {
    EXPECT_EQ(same_run_error(run, golden(run, "tarnfit.lst")), "(no error)") << run;
  }
  EXPECT_EQ(same_run_error("km-15pt", golden("worked-example", "tarnfit.lst")),
            "tarnfit.lst: line 4: its title differs from the title in tarnfit.inp: the listing is not of the run on "
            "tarnfit.inp");
  // The searched text runs on into the next line, so that it finds the relief's start value and
  // not a measured height of 150.0. The title stays the same, so the refusal has to come from the
  // values.
  const std::string other_relief = replaced(golden("worked-example", "tarnfit.inp"), "150.0\n2000.0", "151.0\n2000.0");
  testing::ScratchDir dir;
  testing::write_file(dir.file("tarnfit.inp"), other_relief);
  const Profile profile = read_profile(dir.file("tarnfit.inp"));
  EXPECT_THROW(check_same_run(profile, parse_listing(golden("worked-example", "tarnfit.lst"), "l"), "l"),
               io::FileError);
  const std::string four_rows = first_lines(40);
  EXPECT_EQ(same_run_error("worked-example", four_rows),
            "tarnfit.lst: line 35: the final fit table has 4 rows but tarnfit.inp has 5 points: the listing is "
            "unfinished or not of this input");
}

}  // namespace
}  // namespace tarnfit::plot
