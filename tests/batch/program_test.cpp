// The tarnfit-batch program as a user runs it: its options and their errors,
// its output file, standard input, and the listings and pictures it writes,
// the listings checked against the real tarnfit run on the same input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "batch/hill_summary.h"
#include "batch/inputs.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Runs tarnfit-batch with `arguments` in `dir`, standard input from `input`
// (a file name in `dir`; /dev/null when empty).
ProcessResult batch(const std::string& dir, const std::vector<std::string>& arguments, const std::string& input = "") {
  ScratchDir capture;
  const std::string out_path = capture.file("out"), err_path = capture.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(TARNFIT_BATCH_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(TARNFIT_BATCH_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  return result;
}

const char* const kCones =
    "name,dist,z\n"
    "west,0,812\nwest,150,801\nwest,300,770\nwest,450,726\nwest,600,690\n"
    "east,0,812\neast,100,806\neast,200,784\neast,300,741\neast,400,702\neast,500,690\n";

TEST(BatchProgram, VersionAndHelp) {
  ScratchDir dir;
  const ProcessResult version = batch(dir.path(), {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "tarnfit-batch " TARNFIT_VERSION "\n");
  const ProcessResult help = batch(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* option : {"--profile-column", "--base", "--free", "--listings", "--plots", "-j,--jobs"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST(BatchProgram, OptionErrorsAreOneLineAndStatusTwo) {
  ScratchDir dir;
  write_file(dir.file("cones.csv"), kCones);
  write_file(dir.file("taken.csv"), "keep me\n");
  write_file(dir.file("plain"), "a file\n");
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, "PROFILE is required"},
      {{"--base", "lowest", "cones.csv"}, "--base: \"lowest\" is not min, last or a number"},
      {{"--relief", "-5", "cones.csv"}, "--relief: \"-5\" is not a positive number within single precision"},
      {{"--axmax", "1e39", "cones.csv"}, "--axmax: \"1e39\" is not a positive number within single precision"},
      {{"--jobs", "0", "cones.csv"}, "--jobs"},
      {{"--format", "xml", "cones.csv"}, "--format"},
      {{"--free", "height", "cones.csv"}, "--free"},
      {{"--search", "fast", "cones.csv"}, "--search"},
      {{"--search", "none", "--listings", "out", "cones.csv"}, "--listings shows the search: it needs --search exact"},
      {{"--search", "none", "--plots", "out", "cones.csv"}, "--plots shows the search: it needs --search exact"},
      {{"-", "-"}, "standard input (-) can be given once only"},
      {{"-o", "taken.csv", "cones.csv"}, "taken.csv: already exists; remove or rename it first (it is never replaced)"},
      {{"--plots", "plain", "cones.csv"}, "--plots: plain: exists and is not a folder"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = batch(dir.path(), c.arguments);
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with("tarnfit-batch: ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(read_file(dir.file("taken.csv")), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

// --summary: one record per hill from its rows (the median of two azimuths'
// EXPO is their mean); an existing summary file is never replaced, and then
// no rows are written either.
TEST(BatchProgram, TheSummaryHasARecordPerHillFromItsRows) {
  ScratchDir dir;
  std::string hills = kCones;
  for (const char* from : {"west,", "east,"}) {
    for (std::size_t at; (at = hills.find(std::string("\n") + from)) != std::string::npos;) {
      hills.replace(at + 1, 4, std::string(from[0] == 'w' ? "A/az270.0" : "A/az090.0"));
    }
  }
  hills += "B/mean,0,50\nB/mean,10,40\nB/mean,20,20\nB/mean,30,5\nB/mean,40,0\n";
  write_file(dir.file("hills.csv"), hills);
  const ProcessResult result =
      batch(dir.path(), {"--profile-column", "name", "-o", "rows.csv", "--summary", "hills-summary.csv", "hills.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> rows = lines(read_file(dir.file("rows.csv")));
  const std::vector<std::string> summary = lines(read_file(dir.file("hills-summary.csv")));
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[0] + "\n", kHillSummaryHeading);
  const auto field = [](const std::string& record, std::size_t column) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < column; ++i) start = record.find(',', start) + 1;
    return record.substr(start, record.find(',', start) - start);
  };
  const std::size_t expo = 13, flags = 18;  // the rows' columns
  ASSERT_EQ(field(rows[0], expo), "expo");
  ASSERT_EQ(field(rows[0], flags), "flags");
  ASSERT_EQ(field(rows[1], flags), "");
  ASSERT_EQ(field(rows[2], flags), "");
  EXPECT_TRUE(summary[1].starts_with("A,2,2,")) << summary[1];
  EXPECT_DOUBLE_EQ(std::stod(field(summary[1], 3)),
                   (std::stod(field(rows[1], expo)) + std::stod(field(rows[2], expo))) / 2);
  EXPECT_TRUE(summary[2].starts_with("B,1,")) << summary[2];
  EXPECT_EQ(field(summary[2], 3), "");  // no azimuths: only the mean's fit
  EXPECT_EQ(field(summary[2], 7), field(rows[3], expo));

  // A hill column that the export does not have is the input's error.
  const ProcessResult no_column = batch(dir.path(), {"--profile-column", "name", "--hill-column", "cone", "-o",
                                                     "rows3.csv", "--summary", "hills3.csv", "hills.csv"});
  EXPECT_EQ(no_column.exit_status, 2);
  EXPECT_NE(read_file(dir.file("rows3.csv")).find("no column \"\"cone\"\" for the hill"), std::string::npos);

  write_file(dir.file("taken.csv"), "keep\n");
  const ProcessResult taken =
      batch(dir.path(), {"--profile-column", "name", "-o", "rows2.csv", "--summary", "taken.csv", "hills.csv"});
  EXPECT_EQ(taken.exit_status, 2);
  EXPECT_EQ(lines(taken.err).size(), 1u) << taken.err;
  EXPECT_EQ(read_file(dir.file("taken.csv")), "keep\n");
  EXPECT_FALSE(testing::file_exists(dir.file("rows2.csv")));
}

// A profile export as tarnfit-profile writes it: the cones' two lines as the
// azimuths of hill A, with its centre in `crs_a`, and hill B's mean, with its
// centre in `crs_b`; `place` false leaves the place columns out.
std::string placed_cones(const std::string& crs_a, const std::string& crs_b, bool place = true) {
  std::string text = place ? "profile,distance,elevation,hill,x,y,crs\n" : "profile,distance,elevation,hill\n";
  const auto record = [&](const std::string& profile, const std::string& rest, const std::string& hill,
                          const std::string& where) {
    text += profile + "," + rest + "," + hill + (place ? "," + where : "") + "\n";
  };
  const std::string a = "500105,5000105.5," + crs_a, b = "500900,5001000," + crs_b;
  for (const char* point : {"0,812", "150,801", "300,770", "450,726", "600,690"}) record("A/az270.0", point, "A", a);
  for (const char* point : {"0,812", "100,806", "200,784", "300,741", "400,702", "500,690"}) {
    record("A/az090.0", point, "A", a);
  }
  for (const char* point : {"0,50", "10,40", "20,20", "30,5", "40,0"}) record("B/mean", point, "B", b);
  // A hill whose profiles disagree on the centre: in the layer, without a place.
  record("C/az000.0", "0,50", "C", "1,2," + crs_a);
  record("C/az000.0", "10,40", "C", "1,2," + crs_a);
  record("C/az000.0", "20,0", "C", "1,2," + crs_a);
  for (const char* point : {"0,50", "10,30", "20,0"}) record("C/az180.0", point, "C", "1,3," + crs_a);
  return text;
}

// --summary FILE.gpkg: the records of the CSV summary as a point layer
// "hills", each at its hill's centre in the centres' reference system, a
// hill without one (its profiles disagree) without a geometry; nothing else
// is left in the folder.
TEST(BatchProgram, TheSummaryLayerHoldsEachHillAtItsCentre) {
  ScratchDir dir;
  write_file(dir.file("hills.csv"), placed_cones("EPSG:32633", "EPSG:32633"));
  const std::vector<std::string> fit{"--profile-column", "profile", "hills.csv", "-o"};
  std::vector<std::string> as_text = fit, as_layer = fit;
  as_text.insert(as_text.end(), {"rows.csv", "--summary", "summary.csv"});
  as_layer.insert(as_layer.end(), {"rows2.csv", "--summary", "summary.gpkg"});
  ASSERT_EQ(batch(dir.path(), as_text).exit_status, 0);
  const ProcessResult made = batch(dir.path(), as_layer);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(made.err, "");

  const std::vector<std::string> summary = lines(read_file(dir.file("summary.csv")));
  ASSERT_EQ(summary.size(), 4u);
  const auto cells = [](const std::string& record) {
    std::vector<std::string> split(1);
    for (const char c : record) {
      if (c == ',') {
        split.emplace_back();
      } else {
        split.back().push_back(c);
      }
    }
    return split;
  };
  const std::vector<std::string> columns = cells(summary[0]);
  GDALAllRegister();
  GDALDataset* file = GDALDataset::Open(dir.file("summary.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
  ASSERT_NE(file, nullptr);
  OGRLayer* layer = file->GetLayerByName("hills");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->GetFeatureCount(), 3);
  ASSERT_NE(layer->GetSpatialRef(), nullptr);
  EXPECT_STREQ(layer->GetSpatialRef()->GetAuthorityCode(nullptr), "32633");
  ASSERT_EQ(layer->GetLayerDefn()->GetFieldCount(), static_cast<int>(columns.size()));
  std::size_t i = 1;
  for (auto& feature : *layer) {
    ASSERT_LT(i, summary.size());
    const std::vector<std::string> record = cells(summary[i++]);
    SCOPED_TRACE(record[0]);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const int index = feature->GetFieldIndex(columns[k].c_str());
      ASSERT_GE(index, 0) << columns[k];
      // Text may be empty where the CSV's cell is (a mean fit without flags).
      if (feature->GetFieldDefnRef(index)->GetType() == OFTString) {
        EXPECT_EQ(feature->GetFieldAsString(index), record[k]) << columns[k];
        continue;
      }
      EXPECT_EQ(feature->IsFieldNull(index), record[k].empty()) << columns[k];
      if (record[k].empty()) continue;
      if (feature->GetFieldDefnRef(index)->GetType() == OFTReal) {
        EXPECT_EQ(feature->GetFieldAsDouble(index), std::stod(record[k])) << columns[k];
      } else {
        EXPECT_EQ(feature->GetFieldAsString(index), record[k]) << columns[k];
      }
    }
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (record[0] == "C") {
      EXPECT_TRUE(geometry == nullptr || geometry->IsEmpty());
      continue;
    }
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->toPoint()->getX(), std::stod(record[12]));
    EXPECT_EQ(geometry->toPoint()->getY(), std::stod(record[13]));
  }
  EXPECT_EQ(i, summary.size());
  GDALClose(GDALDataset::ToHandle(file));
  EXPECT_EQ(testing::folder_entries(dir.path()),
            (std::set<std::string>{"hills.csv", "rows.csv", "rows2.csv", "summary.csv", "summary.gpkg"}));
}

// A layer that cannot be made is one line and status 2, and no file: one that
// exists (refused before the fits, and then no rows either), hills without a
// centre, centres in two reference systems or in none.
TEST(BatchProgram, ASummaryLayerThatCannotBeMadeIsRefused) {
  ScratchDir dir;
  write_file(dir.file("taken.gpkg"), "keep\n");
  write_file(dir.file("unplaced.csv"), placed_cones("", "", false));
  write_file(dir.file("two.csv"), placed_cones("EPSG:32633", "EPSG:4326"));
  write_file(dir.file("none.csv"), placed_cones("", ""));
  struct Case {
    const char* input;
    const char* layer;
    const char* message;
  };
  const Case cases[] = {
      {"two.csv", "taken.gpkg", "taken.gpkg: already exists"},
      {"unplaced.csv", "a.gpkg", "a.gpkg: no hill has a centre"},
      {"two.csv", "b.gpkg",
       "b.gpkg: the hills' centres are in more than one reference system (EPSG:32633 of A, "
       "EPSG:4326 of B)"},
      {"none.csv", "c.gpkg", "c.gpkg: the centre of hill A has no reference system"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    const std::string rows = "rows" + std::to_string(made++) + ".csv";
    const ProcessResult result =
        batch(dir.path(), {"--profile-column", "profile", c.input, "-o", rows, "--summary", c.layer});
    EXPECT_EQ(result.exit_status, 2);
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with(std::string("tarnfit-batch: --summary: ") + c.message)) << result.err;
    // The rows are written whole before the layer (refused only at the end).
    EXPECT_EQ(testing::file_exists(dir.file(rows)), std::string(c.layer) != "taken.gpkg");
  }
  EXPECT_EQ(read_file(dir.file("taken.gpkg")), "keep\n");
  // The inputs, the file taken and the rows of the three fits that reached the layer.
  EXPECT_EQ(testing::folder_entries(dir.path()),
            (std::set<std::string>{"none.csv", "two.csv", "unplaced.csv", "taken.gpkg", "rows1.csv", "rows2.csv",
                                   "rows3.csv"}));
}

TEST(BatchProgram, ABadInputIsARowAndTheStatusAtTheEnd) {
  ScratchDir dir;
  write_file(dir.file("cones.csv"), kCones);
  write_file(dir.file("binary.csv"), std::string("name,distance,z\nx,1,2\n\0\x01\x02", 25));
  const ProcessResult result =
      batch(dir.path(), {"--profile-column", "name", "-o", "rows.csv", "cones.csv", "binary.csv", "cones.csv"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "");  // no progress line when standard error is no terminal
  const std::vector<std::string> rows = lines(read_file(dir.file("rows.csv")));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows[0].starts_with("profile,title,points,base,relief,axmax,"));
  EXPECT_TRUE(rows[1].starts_with("west,west,5,690,122,600,2,NORMAL RETURN,")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("east,east,6,690,122,500,2,NORMAL RETURN,")) << rows[2];
  EXPECT_NE(rows[3].find("error: binary.csv: line 3: a NUL byte: this is not a text file"), std::string::npos);
  EXPECT_EQ(rows[4], rows[1]);
}

TEST(BatchProgram, StandardInputAndJsonLines) {
  ScratchDir dir;
  write_file(dir.file("cones.csv"), kCones);
  const ProcessResult result =
      batch(dir.path(), {"--format", "json", "--profile-column", "name", "--base", "last", "-j", "2", "-"},
            dir.file("cones.csv"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> rows = lines(result.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with("{\"profile\":\"west\",\"title\":\"west\",\"points\":5,\"base\":690,")) << rows[0];
  EXPECT_NE(rows[1].find("\"source\":\"-\""), std::string::npos);
}

// --listings writes for each profile the tarnfit.inp it stands for and what
// tarnfit writes for that input: the real tarnfit, run on NAME.inp, writes the
// same listing and console.
TEST(BatchProgram, ListingsAreWhatTarnfitWritesForTheirInput) {
  ScratchDir dir;
  write_file(dir.file("cones.csv"), kCones);
  write_file(dir.file("hill.inp"), read_file(std::string(TARNFIT_EXAMPLES_DIR) + "/steep-cinder-cone.inp"));
  const ProcessResult result =
      batch(dir.path(), {"--profile-column", "name", "--listings", "out", "cones.csv", "hill.inp"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  for (const char* name : {"west", "east", "hill"}) {
    SCOPED_TRACE(name);
    ScratchDir run;
    const std::string stem = dir.file("out/") + name;
    write_file(run.file("tarnfit.inp"), read_file(stem + ".inp"));
    const ProcessResult tarnfit = testing::run_tarnfit(run.path());
    ASSERT_EQ(tarnfit.exit_status, 0) << tarnfit.err;
    EXPECT_EQ(read_file(stem + ".lst"), read_file(run.file("tarnfit.lst")));
    EXPECT_EQ(read_file(stem + ".console"), tarnfit.out);
  }
  EXPECT_EQ(read_file(dir.file("out/hill.inp")), read_file(dir.file("hill.inp")));
  // A second batch never replaces them: its rows say so.
  const ProcessResult again = batch(dir.path(), {"--listings", "out", "hill.inp"});
  EXPECT_EQ(again.exit_status, 2);
  EXPECT_NE(again.out.find("out/hill.inp: already exists"), std::string::npos) << again.out;
}

TEST(BatchProgram, PicturesShowTheHillsAndTheResiduals) {
  ScratchDir dir;
  std::string table = "distance,elevation\n";
  for (int i = 0; i < 2000; ++i) {
    const double x = 0.5 * i;
    table += std::to_string(x) + "," +
             std::to_string(40.0 * (1 - std::pow(x / 1000, 2.0)) / (1 + std::pow(x / 700, 2.0)) + std::sin(i)) + "\n";
  }
  write_file(dir.file("dense.csv"), table);
  const ProcessResult result = batch(dir.path(), {"--plots", "pictures", "dense.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string svg = read_file(dir.file("pictures/dense.svg"));
  for (const char* part : {"class=\"refined-hill\"", "class=\"residual-panel\"", "class=\"residuals\"",
                           "least-squares minimum", ">residual</text>", ">distance from the hill centre</text>"}) {
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  }
  // The search ends on the refined hill here: it is not drawn a second time.
  EXPECT_EQ(svg.find("class=\"search-hill\""), std::string::npos);
  EXPECT_NE(svg.find("(the same hill as refined)"), std::string::npos);
  // 2,000 points: thinned to at most 500 markers in each panel.
  const std::regex circle("<circle ");
  const auto circles = std::distance(std::sregex_iterator(svg.begin(), svg.end(), circle), std::sregex_iterator());
  EXPECT_LE(circles, 1 + 2 * 500);
  EXPECT_GE(circles, 1 + 2 * 400);
}

// SIGINT stops the fits at their next evaluation: the rows before the first
// unfinished profile are written, in order, and the status is 128 + 2.
TEST(BatchProgram, InterruptedBatchKeepsTheRowsDoneInOrder) {
  ScratchDir dir;
  std::string table = "id,distance,elevation\n";
  for (int k = 0; k < 3000; ++k) {
    for (int i = 0; i <= 100; ++i) {
      const double x = 10.0 * i;
      const double z = 100.0 * (1 - std::pow(x / 1000, 1.5)) / (1 + std::pow(x / 700, 1.5)) + 0.3 * std::sin(i + k);
      table += "h" + std::to_string(k) + "," + std::to_string(x) + "," + std::to_string(z) + "\n";
    }
  }
  write_file(dir.file("many.csv"), table);
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    const std::string input = dir.file("many.csv");
    ::execl(TARNFIT_BATCH_BINARY, TARNFIT_BATCH_BINARY, "-j", "1", "--profile-column", "id", input.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const bool caught = testing::wait_until_caught(pid, SIGINT, std::chrono::seconds(30));
  if (!caught) ::kill(pid, SIGKILL);
  ASSERT_TRUE(caught) << "the program never set up its handling of SIGINT";
  // Stopped once some rows are written (a block of about twenty), far from
  // all 3000: however slow the machine, there are rows to check the order of.
  const auto lines_written = [&] {
    const std::string text = read_file(out_path);
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines_written() < 3 && std::chrono::steady_clock::now() < give_up) ::usleep(1000);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::vector<std::string> rows = lines(read_file(out_path));
  ASSERT_GE(rows.size(), 3u) << "no rows to check the order of";
  ASSERT_LT(rows.size(), 3001u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].starts_with("h" + std::to_string(i - 1) + ",")) << rows[i];
  }
  EXPECT_EQ(read_file(err_path), "tarnfit-batch: stopped by SIGINT: the rows of the first " +
                                     std::to_string(rows.size() - 1) + " profiles are written\n");
}

// `count` profiles p0, p1, ... of `points` points each, as one grouped export.
std::string profile_table(int count, int points) {
  std::string table = "id,distance,elevation\n";
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < points; ++i) {
      const double x = 10.0 * i, z = 60.0 * (1 - std::pow(x / 200, 1.5)) + 0.2 * std::sin(i + k);
      table += "p" + std::to_string(k) + "," + std::to_string(x) + "," + std::to_string(z) + "\n";
    }
  }
  return table;
}

// On a terminal the progress line counts what the reader has read: an input
// that is a pipe (standard input, by name or as -) is read once, by the
// reader, so every profile gets its row with all its points. The pipe is fed
// in two pieces a second apart, so the line shows, without a total.
TEST(BatchProgram, ProgressOnATerminalReadsAPipeOnce) {
  constexpr std::size_t kProfiles = 2000;
  const std::string table = profile_table(static_cast<int>(kProfiles), 20);
  const std::size_t half = table.find("\np1000,") + 1;
  for (const char* input : {"/dev/stdin", "-"}) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    testing::ChildOptions options;
    options.arguments = {"--profile-column", "id", input};
    options.input = {table.substr(0, half), table.substr(half)};
    options.input_pause = std::chrono::milliseconds(1300);
    options.stderr_on_terminal = true;
    const testing::ChildOutcome run = testing::run_child(TARNFIT_BATCH_BINARY, dir.path(), options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(rows.size(), kProfiles + 1u);
    for (std::size_t k = 0; k < kProfiles; ++k) {
      const std::string name = "p" + std::to_string(k);
      ASSERT_TRUE(rows[k + 1].starts_with(name + "," + name + ",20,")) << rows[k + 1];
    }
    EXPECT_NE(run.err.find("tarnfit-batch: " + std::to_string(kProfiles) + " profiles, "), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("read, "), std::string::npos) << run.err;
  }
}

// What one input may cost is bounded, under a real address space limit: a
// tarnfit.inp that never ends and a profile that never ends (its pipe kept
// open) are error rows, not an abort or a hang.
TEST(BatchProgram, AnEndlessInputIsAnErrorRowUnderAMemoryLimit) {
  if (testing::under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  std::string endless = "distance,elevation\n";
  for (std::size_t i = 0; i <= kMaxProfilePoints; ++i) endless += "1,2\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--input-format", "inp", "/dev/zero"}, "", "error: /dev/zero: larger than 64 MiB: this is not a tarnfit.inp"},
      {{"-"},
       endless,
       "error: -: line " + std::to_string(kMaxProfilePoints + 2) + ": more than " + std::to_string(kMaxProfilePoints) +
           " points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ScratchDir dir;
    testing::ChildOptions options;
    options.arguments = c.arguments;
    options.address_space_limit = rlim_t{1000} << 20;
    if (!c.input.empty()) options.input = {c.input};
    options.keep_input_open = true;
    const testing::ChildOutcome run = testing::run_child(TARNFIT_BATCH_BINARY, dir.path(), options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_NE(rows[1].find(c.error), std::string::npos) << rows[1];
  }
}

// Under a real address space limit just above what a run on one thread needs
// (found by bisection in children, so that it does not depend on the size of
// the binary or its libraries), a run on three threads has less memory than
// its threads and their fits take at once. Whatever the limit in a range above
// that, the run is never killed and loses no row: it ends with every row as
// on one thread (status 0), or with whole rows, each as on one thread or an
// error row for its profile, and where a profile could not be read the rest
// not read, or with a clear stop (status 2). Somewhere in the range, fits run out of memory beside
// each other, run again on fewer threads, and give the rows of one thread,
// with a note that says so.
TEST(BatchProgram, FitsShortOfMemoryRunAgainOnFewerThreads) {
  if (testing::under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  ScratchDir dir;
  constexpr int kProfiles = 3;
  constexpr int kPoints =
      40'000;  // a fit of a few megabytes, read in a few milliseconds, fitted in a tenth of a second
  {
    std::string text = "cone,distance,elevation\n";
    for (int p = 0; p < kProfiles; ++p) {
      for (int i = 0; i < kPoints; ++i) {
        const double x = 1000.0 * i / kPoints;
        const double z = 500.0 * std::exp(-std::pow(x / (250.0 + 50.0 * p), 1.5)) + 0.1 * (i * 7919 % 13);
        text += "P" + std::to_string(p) + "," + std::to_string(x) + "," + std::to_string(z) + "\n";
      }
    }
    write_file(dir.file("cones.csv"), text);
  }
  const auto run = [&](int threads, std::optional<rlim_t> limit) {
    testing::ChildOptions options;
    options.arguments = {"-j", std::to_string(threads), "--profile-column", "cone", "cones.csv"};
    options.address_space_limit = limit;
    return testing::run_child(TARNFIT_BATCH_BINARY, dir.path(), options);
  };
  const testing::ChildOutcome reference = run(1, std::nullopt);
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  ASSERT_EQ(lines(reference.out).size(), std::size_t{kProfiles} + 1);

  // The least limit (to a mebibyte) at which one thread gives every row.
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  const std::optional<rlim_t> least = testing::least_limit_mib([&](rlim_t bytes) {
    const testing::ChildOutcome outcome = run(1, bytes);
    return outcome.exit_status == 0 && outcome.out == reference.out;
  });
  ASSERT_TRUE(least) << "not every row within 4096 MiB";
  const rlim_t works = *least;  // MiB

  const std::vector<std::string> expected = lines(reference.out);
  int fitted_again = 0;
  for (rlim_t extra = 0; extra <= 64; extra += 4) {
    SCOPED_TRACE("limit " + std::to_string(works + extra) + " MiB");
    const testing::ChildOutcome outcome = run(3, (works + extra) * kMiB);
    ASSERT_EQ(outcome.killed_by, 0) << outcome.err;
    ASSERT_TRUE(outcome.exit_status == 0 || outcome.exit_status == 2) << outcome.exit_status << outcome.err;
    EXPECT_TRUE(outcome.out.empty() || outcome.out.back() == '\n') << "a row cut short";
    for (const std::string& line : lines(outcome.err)) EXPECT_TRUE(line.starts_with("tarnfit-batch: ")) << line;
    const std::vector<std::string> rows = lines(outcome.out);
    if (outcome.exit_status == 0) {
      EXPECT_EQ(rows, expected);
    } else if (rows.empty()) {
      // Refused at once: memory ran out on the batch's own thread first.
      EXPECT_EQ(outcome.err, "tarnfit-batch: out of memory before the first row: nothing is written\n");
    } else {
      // Each profile's row as on one thread, or its error; where a profile
      // could not be read, the rest of the input is not read, and where
      // memory ran out on the batch's own thread the run stops there.
      ASSERT_LE(rows.size(), expected.size());
      EXPECT_EQ(rows[0], expected[0]);
      for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i] == expected[i]) continue;
        EXPECT_TRUE(rows[i].starts_with("P" + std::to_string(i - 1) + ",")) << rows[i];
        EXPECT_NE(rows[i].find("error: "), std::string::npos) << rows[i];
        EXPECT_NE(rows[i].find("out of memory"), std::string::npos) << rows[i];
      }
      const std::string stop = "tarnfit-batch: out of memory: the rows of the first " +
                               std::to_string(rows.size() - 1) + " profiles are written, the rest are not fitted\n";
      if (rows.size() < expected.size() && !outcome.err.ends_with(stop)) {
        EXPECT_NE(rows.back().find("the rest of the input is not read"), std::string::npos) << rows.back();
      }
    }
    if (outcome.exit_status == 0 && outcome.err.find("ran again on fewer threads") != std::string::npos) {
      ++fitted_again;
    }
  }
  EXPECT_GT(fitted_again, 0) << "no limit made the fits run again on fewer threads";
}

// A million profiles of one point each (refused by the refinement at once,
// so the reading, the window of profiles in flight and the writing are what
// cost): every row comes out, and the peak memory stays that of a few
// profiles, not of the input or of the rows.
TEST(BatchProgram, AMillionProfilesInBoundedMemory) {
  if (testing::under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer's own memory is what it would measure";
  constexpr long kProfiles = 1'000'000;
  ScratchDir dir;
  {
    std::string text = "profile,distance,elevation\n";
    text.reserve(std::size_t{20} * kProfiles);
    for (long p = 0; p < kProfiles; ++p) text += "p" + std::to_string(p) + ",0,5\n";
    write_file(dir.file("million.csv"), text);
  }
  // One thread reading and fitting, and four fitting while the file is read
  // in parts on a thread of its own.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 2);
      const std::string input = dir.file("million.csv");
      ::execl(TARNFIT_BATCH_BINARY, TARNFIT_BATCH_BINARY, "--search", "none", "-j", threads, "--profile-column",
              "profile", input.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    long rows = 0;
    char block[1 << 16];
    for (ssize_t n; (n = ::read(out[0], block, sizeof block)) > 0;) rows += std::count(block, block + n, '\n');
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;  // every row an error row
    EXPECT_EQ(rows, kProfiles + 1);
    // The input alone is 14 MB, the rows 150 MB.
    EXPECT_LT(usage.ru_maxrss, 64L << 10) << "peak resident KiB";
  }
}

// Refinements that cannot be made (a distance below zero makes the misfit not
// a number): nothing reaches standard error, and rows with flags but no error
// leave the status 0, as the manual says.
TEST(BatchProgram, FailedRefinementsAreFlagsNotSolverLogLines) {
  ScratchDir dir;
  write_file(dir.file("cones.csv"),
             "name,distance,elevation\nA,-5,110\nA,50,104\nA,100,100\n"
             "B,-1,20\nB,4,15\nB,8,10\n");
  const ProcessResult result = batch(dir.path(), {"--profile-column", "name", "cones.csv"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> rows = lines(result.out);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_NE(rows[i].find("misfit_nan;refine_failed: "), std::string::npos) << rows[i];
  }
}

// A full file system under --listings: each profile has its three files or
// none (no empty or cut file is left for a second run to stumble on), the
// rows of the others say why, and a refused -o makes no folder.
TEST(BatchProgram, AFullDiskLeavesWholeListingsOrNone) {
  testing::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  ScratchDir dir;
  write_file(dir.file("many.csv"), profile_table(200, 20));
  write_file(dir.file("taken.csv"), "keep me\n");
  const ProcessResult refused =
      batch(dir.path(), {"--listings", disk.file("new"), "-o", "taken.csv", "--profile-column", "id", "many.csv"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_FALSE(testing::file_exists(disk.file("new")));

  const ProcessResult result =
      batch(dir.path(), {"--listings", disk.file("out"), "--profile-column", "id", "-j", "4", "many.csv"});
  EXPECT_EQ(result.exit_status, 2);
  const std::vector<std::string> rows = lines(result.out);
  ASSERT_EQ(rows.size(), 201u);
  std::size_t kept = 0, refused_rows = 0;
  for (int k = 0; k < 200; ++k) {
    const std::string stem = disk.file("out/p" + std::to_string(k));
    const bool full = rows[static_cast<std::size_t>(k) + 1].find("No space left on device") != std::string::npos;
    refused_rows += full;
    for (const char* extension : {".inp", ".lst", ".console"}) {
      EXPECT_EQ(testing::file_exists(stem + extension), !full) << stem << extension;
      if (!full) {
        EXPECT_FALSE(read_file(stem + extension).empty()) << stem << extension;
      }
    }
    kept += !full;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_GT(refused_rows, 0u);
}

// The README shows the ten cones of the example export as the program fits
// them (its columns 1 and 10 to 17, as `cut -d, -f1,10-17` gives them).
TEST(BatchProgram, ReadmeShowsTheConeFieldAsTheProgramFitsIt) {
  ScratchDir dir;
  const ProcessResult result =
      batch(dir.path(), {"--profile-column", "cone", std::string(TARNFIT_EXAMPLES_DIR) + "/cone-field.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string shown;
  for (const std::string& line : lines(result.out)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find(',', start)) != std::string::npos; start = end + 1) {
      cells.push_back(line.substr(start, end - start));
    }
    cells.push_back(line.substr(start));
    shown += cells[0];
    for (std::size_t i = 9; i <= 16; ++i) shown += "," + cells[i];
    shown += "\n";
  }
  const std::string readme = read_file(std::string(TARNFIT_SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find("```\n" + shown + "```\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tarnfit::batch
