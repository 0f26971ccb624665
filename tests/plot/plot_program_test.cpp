// The tarnfit-plot program: a picture on standard output or in a new file
// after a finished run, one error line and status 2 otherwise, and no file
// written then.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

// Runs the built programs as child processes in a scratch folder and checks what a caller sees:
// exit status, both output streams and the files left behind. tarnfit-plot reads tarnfit.inp and
// tarnfit.lst from its working directory, so the tests of good pictures write the golden input and
// run tarnfit before it. The table of refusals writes both files itself, which lets a case leave
// one out or spoil it. Messages are compared in full, so a change of wording in the program has to
// be made here too.
std::string golden(const std::string& run, const std::string& file) {
  return read_file(std::string(TARNFIT_GOLDEN_DIR) + "/" + run + "/" + file);
}

TEST(PlotProgram, DrawsAFinishedRunOnStandardOutput) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), golden("worked-example", "tarnfit.inp"));
  // An ASSERT, because without a finished run there is no listing and the checks that follow would
  // say nothing about the picture.
  ASSERT_EQ(run_tarnfit(dir.path()).exit_status, 0);
  // Kept to show at the end that drawing leaves the listing unchanged.
  const std::string listing = read_file(dir.file("tarnfit.lst"));
  const ProcessResult result = run_program(TARNFIT_PLOT_BINARY, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  // rfind with position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(result.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  // Guards the next line: with fewer than 7 bytes the subtraction would wrap round and substr
  // would throw.
  ASSERT_GT(result.out.size(), 7u);
  EXPECT_EQ(result.out.substr(result.out.size() - 7), "</svg>\n");
  // The title stands here without the spaces that pad it in the listing.
  EXPECT_NE(result.out.find("<title>Example hill, west slope</title>"), std::string::npos);
  EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{"tarnfit.inp", "tarnfit.lst"}));
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), listing);
}

// --units labels the axes; --plot-format png and pdf write those formats to
// standard output, of the same picture.
TEST(PlotProgram, UnitsAndOtherFormats) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), golden("worked-example", "tarnfit.inp"));
  ASSERT_EQ(run_tarnfit(dir.path()).exit_status, 0);
  const ProcessResult svg = run_program(TARNFIT_PLOT_BINARY, dir.path(), std::vector<std::string>{"--units", "m"});
  ASSERT_EQ(svg.exit_status, 0) << svg.err;
  EXPECT_NE(svg.out.find(">distance from the hill centre (m)</text>"), std::string::npos);
  EXPECT_NE(svg.out.find(">height (m)</text>"), std::string::npos);
  // The unit follows the misfit in the caption as well, not only the axis labels.
  EXPECT_NE(svg.out.find("RMSE 0.39 m"), std::string::npos);
  // An option's value may be the next argument or follow an equals sign; this call mixes both
  // forms.
  const ProcessResult png = run_program(TARNFIT_PLOT_BINARY, dir.path(), {"--plot-format", "png", "--units=m"});
  ASSERT_EQ(png.exit_status, 0) << png.err;
  EXPECT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const ProcessResult pdf = run_program(TARNFIT_PLOT_BINARY, dir.path(), std::vector<std::string>{"--plot-format=pdf"});
  ASSERT_EQ(pdf.exit_status, 0) << pdf.err;
  EXPECT_EQ(pdf.out.substr(0, 5), "%PDF-");
  // Three runs to standard output have added no file to the folder.
  EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{"tarnfit.inp", "tarnfit.lst"}));
}

// -o FILE writes the picture that standard output gets, in the format of the
// file's suffix, to a new file; an existing file is never replaced.
TEST(PlotProgram, WritesANewFileInTheFormatOfItsSuffix) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), golden("worked-example", "tarnfit.inp"));
  ASSERT_EQ(run_tarnfit(dir.path()).exit_status, 0);
  // The cases cover the four ways to give the file name: -o with a space, -o with the name
  // attached, and --output with an equals sign or a space. The suffix counts in any mix of cases,
  // and a --plot-format that agrees with it, as pdf does here, is accepted.
  const struct {
    std::vector<std::string> arguments;
    std::string file;
    std::string format;
  } cases[] = {
      {{"-o", "fit.svg"}, "fit.svg", "svg"},
      {{"-oFIT.PNG", "--units", "m"}, "FIT.PNG", "png"},
      {{"--output=fit.pdf", "--plot-format", "pdf"}, "fit.pdf", "pdf"},
      {{"--output", "fit.Svg"}, "fit.Svg", "svg"},
  };
  // Grows by one name in each case, as the pictures stay in the folder: after the third case it
  // holds five names, the input, the listing and three pictures.
  std::set<std::string> expected = {"tarnfit.inp", "tarnfit.lst"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ProcessResult result = run_program(TARNFIT_PLOT_BINARY, dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    expected.insert(c.file);
    EXPECT_EQ(folder_entries(dir.path()), expected);
    std::vector<std::string> to_standard_output = {"--plot-format", c.format};
    // FIT.PNG was drawn with units, so the run it is compared with needs them too; otherwise the
    // labels and so the bytes would differ.
    if (c.file == "FIT.PNG") to_standard_output.insert(to_standard_output.end(), {"--units", "m"});
    const ProcessResult same = run_program(TARNFIT_PLOT_BINARY, dir.path(), to_standard_output);
    ASSERT_EQ(same.exit_status, 0) << same.err;
    // Comparing whole files works because the same input and options give the same bytes in each
    // format.
    EXPECT_EQ(read_file(dir.file(c.file)), same.out);
  }

  // The text is not a picture, so any write to the file would show when it is read back.
  write_file(dir.file("old.svg"), "kept\n");
  const ProcessResult again = run_program(TARNFIT_PLOT_BINARY, dir.path(), std::vector<std::string>{"-o", "old.svg"});
  EXPECT_EQ(again.exit_status, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "tarnfit-plot: old.svg: already exists; remove or rename it first (it is never replaced)\n");
  EXPECT_EQ(read_file(dir.file("old.svg")), "kept\n");
  // The folder "missing" does not exist, and the program reports that instead of making it.
  const ProcessResult nowhere =
      run_program(TARNFIT_PLOT_BINARY, dir.path(), std::vector<std::string>{"-o", "missing/fit.svg"});
  EXPECT_EQ(nowhere.exit_status, 2);
  EXPECT_EQ(nowhere.err, "tarnfit-plot: missing/fit.svg: cannot create: No such file or directory\n");
}

// `tarnfit-plot | true`: the reader is gone before the picture is written.
TEST(PlotProgram, AClosedPipeIsReportedNotFatal) {
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), golden("worked-example", "tarnfit.inp"));
  ASSERT_EQ(run_tarnfit(dir.path()).exit_status, 0);
  // The reader closes the pipe without taking a byte. By default the write would then raise
  // SIGPIPE and end the program; killed_by 0 and the message show that the write failed with an
  // error that the program reported itself.
  const ChildOutcome result = run_child(TARNFIT_PLOT_BINARY, dir.path(), {.stdout_bytes_read = 0});
  EXPECT_EQ(result.killed_by, 0);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "tarnfit-plot: standard output: cannot write: Broken pipe\n");
}

TEST(PlotProgram, RefusesWhatItCannotDrawWithStatusTwo) {
  const std::string input = golden("worked-example", "tarnfit.inp");
  const std::string listing = golden("worked-example", "tarnfit.lst");
  struct Case {
    const char* what;
    std::string input;    // input text, or "-" for none
    std::string listing;  // listing text, or "-" for none
    std::vector<std::string> arguments;
    std::string message;
  };
  // The first cases spoil or leave out a file, or pair the input with the listing of another run.
  // From "argument" to "two formats" both files are good, so the refusal can come only from the
  // command line. The last case names a new file with -o while the listing is missing, so that the
  // comparison of the folder shows that fit.svg was not created before the error was found. "two
  // formats" is the counterpart of the agreeing pdf case in the test of new files.
  const std::vector<Case> cases = {
      {"no input",
       "-",
       listing,
       {},
       "tarnfit-plot: tarnfit.inp: cannot open: No such file or directory (the input file must be in the working "
       "directory)\n"},
      {"no listing",
       input,
       "-",
       {},
       "tarnfit-plot: tarnfit.lst: cannot open: No such file or directory (run tarnfit first: it writes the "
       "listing)\n"},
      {"unfinished",
       input,
       listing.substr(0, listing.find("1RETURN VALUE")),
       {},
       "tarnfit-plot: tarnfit.lst: is unfinished: the search has not reported (no return line)\n"},
      {"not tarnfit's",
       input,
       "results\n",
       {},
       "tarnfit-plot: tarnfit.lst: is not a tarnfit listing (it does not begin with tarnfit's run header)\n"},
      {"another run",
       golden("km-15pt", "tarnfit.inp"),
       listing,
       {},
       "tarnfit-plot: tarnfit.lst: line 4: its title differs from the title in tarnfit.inp: the listing is not of "
       "the run on tarnfit.inp\n"},
      {"bad input",
       "Title\n150\nabc\n",
       listing,
       {},
       "tarnfit-plot: tarnfit.inp: line 3: \"abc\" is not a number (reading the AXMAX start value)\n"},
      {"argument",
       input,
       listing,
       {"tarnfit.lst"},
       "tarnfit-plot: unexpected argument \"tarnfit.lst\": tarnfit-plot takes no file names and reads tarnfit.inp "
       "and tarnfit.lst in the working directory (see tarnfit-plot --help)\n"},
      {"format",
       input,
       listing,
       {"--plot-format=jpeg"},
       "tarnfit-plot: --plot-format: \"jpeg\" is not svg, png or pdf\n"},
      {"no units", input, listing, {"--units"}, "tarnfit-plot: --units needs a NAME, such as --units m\n"},
      {"suffix",
       input,
       listing,
       {"-o", "fit.jpg"},
       "tarnfit-plot: -o \"fit.jpg\": the name must end in .svg, .png or .pdf (the picture's format)\n"},
      {"no suffix",
       input,
       listing,
       {"--output=fit"},
       "tarnfit-plot: -o \"fit\": the name must end in .svg, .png or .pdf (the picture's format)\n"},
      {"no file", input, listing, {"-o"}, "tarnfit-plot: -o needs a FILE, such as -o fit.svg\n"},
      {"two files",
       input,
       listing,
       {"-o", "a.svg", "-ob.svg"},
       "tarnfit-plot: -o is given twice: the picture goes to one file\n"},
      {"two formats",
       input,
       listing,
       {"--plot-format", "png", "-o", "fit.pdf"},
       "tarnfit-plot: -o \"fit.pdf\" and --plot-format png ask for different formats\n"},
      {"a run that cannot be drawn",
       input,
       "-",
       {"-o", "fit.svg"},
       "tarnfit-plot: tarnfit.lst: cannot open: No such file or directory (run tarnfit first: it writes the "
       "listing)\n"},
  };
  for (const Case& c : cases) {
    // A folder of its own for each case, so that no listing or picture is left over from the one
    // before.
    ScratchDir dir;
    if (c.input != "-") write_file(dir.file("tarnfit.inp"), c.input);
    if (c.listing != "-") write_file(dir.file("tarnfit.lst"), c.listing);
    // Taken after the files are written, so that it is right for the cases with two files and for
    // those with one.
    const auto before = folder_entries(dir.path());
    const ProcessResult result = run_program(TARNFIT_PLOT_BINARY, dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, 2) << c.what;
    // Standard output must stay empty, so that a caller who redirects it never gets part of a
    // picture with an error.
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.err, c.message) << c.what;
    EXPECT_EQ(folder_entries(dir.path()), before) << c.what;
  }
}

}  // namespace
}  // namespace tarnfit::testing
