// The pictures of a field: the hills of profile names, the mean of a hill's
// azimuths, each hill's envelope and the overview page, checked against the
// rows of the same batch.
#include "batch/field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(Field, HillOfAProfileName) {
  const struct {
    const char* profile;
    const char* hill;
    bool mean;
  } cases[] = {
      {"H1/az045.0", "H1", false}, {"H1/mean", "H1", true}, {"C01", "", false}, {"north/H1/az090.0", "north/H1", false},
      {"mean", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hill_of(c.profile), c.hill) << c.profile;
    EXPECT_EQ(is_mean_profile(c.profile), c.mean) << c.profile;
  }
}

// The mean at each distance is over the azimuths that reach it, of their
// elevations (each height above its own base, plus that base).
TEST(Field, MeanOfAzimuthsAveragesElevations) {
  std::vector<Azimuth> azimuths(2);
  azimuths[0].distance = {0.0f, 10.0f, 20.0f};
  azimuths[0].elevation = {110.0, 104.0, 100.0};
  azimuths[1].distance = {0.0f, 10.0f};
  azimuths[1].elevation = {120.0, 102.0};
  const ProfileInput mean = mean_of_azimuths("K", azimuths, {});
  EXPECT_EQ(mean.name, "K/mean");
  ASSERT_EQ(mean.profile.distance, (std::vector<float>{0.0f, 10.0f, 20.0f}));
  EXPECT_EQ(mean.base, 100.0);
  EXPECT_EQ(mean.profile.height, (std::vector<float>{15.0f, 3.0f, 0.0f}));
}

// Five azimuth profiles, each of its own shape, with a fixed noise: records of
// `name(k)` for the k-th (its first cells: the name, and any before the
// distance), the distance and the elevation.
std::string azimuth_records(const std::function<std::string(int)>& name) {
  std::string records;
  const double shapes[5][3] = {{1.8, 300, 70}, {2.4, 260, 80}, {2.0, 320, 75}, {3.0, 250, 85}, {2.2, 280, 78}};
  for (int k = 0; k < 5; ++k) {
    for (int i = 0; i <= 30; ++i) {
      const double x = 10.0 * i, e = shapes[k][0], s = shapes[k][1], r = shapes[k][2];
      const double z = 500 + r * (1 - std::pow(x / 300, e)) / (1 + std::pow(x / s, e)) + 0.8 * std::sin(7.0 * i + k);
      records += name(k) + "," + std::to_string(x) + "," + std::to_string(z) + "\n";
    }
  }
  return records;
}

// Five azimuths of one hill, named as tarnfit-profile names them.
std::string five_azimuths() {
  return "profile,distance,elevation\n" + azimuth_records([](int k) { return "K1/az" + std::to_string(72 * k); });
}

std::vector<nlohmann::json> json_rows(const std::string& text) {
  std::vector<nlohmann::json> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
  return rows;
}

long count(const std::string& text, const std::string& part) {
  long n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Field, EnvelopeAndReportOfAHill) {
  ScratchDir dir;
  write_file(dir.file("k1.csv"), five_azimuths());
  const testing::ProcessResult result = testing::run_program(
      TARNFIT_BATCH_BINARY, dir.path(),
      {"--profile-column", "profile", "--format", "json", "--units", "m", "--report", "report", "k1.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto rows = json_rows(result.out);
  ASSERT_EQ(rows.size(), 5u);

  // The envelope: every azimuth's points faintly, the band, the mean's fit,
  // and the median and quartiles of the five fits.
  const std::string envelope = read_file(dir.file("report/fits/K1.envelope.svg"));
  const auto faint = envelope.substr(envelope.find("class=\"faint-points\""));
  EXPECT_EQ(count(faint.substr(0, faint.find("</g>")), "<circle "), 5 * 31);
  EXPECT_NE(envelope.find("class=\"band\""), std::string::npos);
  EXPECT_NE(envelope.find("class=\"refined-hill\""), std::string::npos);
  std::vector<double> expo;
  for (const auto& row : rows) expo.push_back(row["expo"]);
  std::sort(expo.begin(), expo.end());
  const std::regex spread("5 azimuth fits, median \\(quartiles\\): EXPO ([0-9.]+) \\(([0-9.]+) to ([0-9.]+)\\)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(envelope, match, spread));
  EXPECT_NEAR(std::stod(match[1].str()), expo[2], 0.005);
  EXPECT_NEAR(std::stod(match[2].str()), expo[1], 0.005);  // quartiles of five: the second and fourth
  EXPECT_NEAR(std::stod(match[3].str()), expo[3], 0.005);
  EXPECT_NE(envelope.find("K1/mean"), std::string::npos);

  // The page: one table row and one small picture a profile, a row for the
  // hill, links to pictures that exist, nothing to fetch.
  const std::string page = read_file(dir.file("report/index.html"));
  const auto profiles = page.substr(page.find("<table class=\"sortable profiles\">"));
  EXPECT_EQ(count(profiles.substr(0, profiles.find("</table>")), "<tr class="), 5);
  const auto hills = page.substr(page.find("<table class=\"sortable hills\">"));
  EXPECT_EQ(count(hills.substr(0, hills.find("</table>")), "<tr class="), 1);
  EXPECT_EQ(page.find("centre x, y"), std::string::npos);  // no hill has a centre
  EXPECT_EQ(count(page.substr(page.find("<div class=\"multiples\">")), "<svg "), 5);
  const std::regex link("href=\"([^\"]*)\"");
  long links = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it, ++links) {
    EXPECT_TRUE(std::filesystem::exists(dir.file("report/" + (*it)[1].str()))) << (*it)[1];
  }
  EXPECT_EQ(links, 5 + 5 + 1);  // the table's and the small pictures' links, and the hill's envelope
  EXPECT_EQ(count(page, " src="), 0);
  EXPECT_EQ(count(page, "http://") + count(page, "https://"), count(page, "http://www.w3.org/"));
  for (const auto& row : rows) {
    EXPECT_NE(page.find(">" + row["profile"].get<std::string>() + "</a>"), std::string::npos) << row["profile"];
  }

  EXPECT_NE(
      page.find("Bars: the 95% intervals of each fit's EXPO and SCALE/AXMAX, the standard error times Student's t"),
      std::string::npos);

  // A second run never replaces the page.
  const testing::ProcessResult again = testing::run_program(
      TARNFIT_BATCH_BINARY, dir.path(), {"--profile-column", "profile", "--report", "report", "k1.csv"});
  EXPECT_EQ(again.exit_status, 2);
  EXPECT_NE(again.err.find("report/index.html: already exists"), std::string::npos) << again.err;
}

// A hill column groups the profiles, whatever their names: here two hills
// whose profile names follow no rule, or a rule the column overrides ("s/2"
// is of the hill South, not of "s"), and a profile whose empty cell leaves it
// to its name (a hill of its own). The envelopes, the page's hills and the
// summary all take the same hills.
TEST(Field, AHillColumnGroupsTheProfiles) {
  ScratchDir dir;
  const char* names[5] = {"ridge east", "ridge west", "third line", "s/1", "s/2"};
  std::string table = "profile,hill,distance,elevation\n" +
                      azimuth_records([&](int k) { return std::string(names[k]) + (k < 3 ? ",North" : ",South"); });
  table += "C01,,0,40\nC01,,10,30\nC01,,20,12\nC01,,30,3\nC01,,40,0\n";
  write_file(dir.file("hills.csv"), table);
  const testing::ProcessResult result =
      testing::run_program(TARNFIT_BATCH_BINARY, dir.path(),
                           {"--profile-column", "profile", "--format", "json", "--plots", "plots", "--report", "report",
                            "--summary", "hills-summary.csv", "hills.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  ASSERT_EQ(json_rows(result.out).size(), 6u);

  const std::string north = read_file(dir.file("plots/North.envelope.svg"));
  const auto faint = north.substr(north.find("class=\"faint-points\""));
  EXPECT_EQ(count(faint.substr(0, faint.find("</g>")), "<circle "), 3 * 31);
  EXPECT_NE(north.find("3 azimuth fits, median (quartiles): EXPO "), std::string::npos);
  EXPECT_NE(read_file(dir.file("plots/South.envelope.svg")).find("2 azimuth fits, median"), std::string::npos);
  std::set<std::string> envelopes;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("plots"))) {
    const std::string name = entry.path().filename().string();
    if (name.find(".envelope.") != std::string::npos) envelopes.insert(name);
  }
  EXPECT_EQ(envelopes, (std::set<std::string>{"North.envelope.svg", "South.envelope.svg"}));

  const std::string page = read_file(dir.file("report/index.html"));
  const auto hills = page.substr(page.find("<table class=\"sortable hills\">"));
  const std::string hill_table = hills.substr(0, hills.find("</table>"));
  EXPECT_EQ(count(hill_table, "<tr class="), 2);
  EXPECT_NE(hill_table.find(">North</a>"), std::string::npos) << hill_table;
  EXPECT_NE(hill_table.find(">South</a>"), std::string::npos) << hill_table;
  const auto profiles = page.substr(page.find("<table class=\"sortable profiles\">"));
  const std::string profile_table = profiles.substr(0, profiles.find("</table>"));
  EXPECT_EQ(count(profile_table, "<td>North</td>"), 3);
  EXPECT_EQ(count(profile_table, "<td>South</td>"), 2);

  const std::string summary = read_file(dir.file("hills-summary.csv"));
  EXPECT_NE(summary.find("\nNorth,3,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nSouth,2,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nC01,1,"), std::string::npos) << summary;
}

// The text of the caption line of class `css_class` in `svg`, empty where
// there is none.
std::string caption_line(const std::string& svg, const std::string& css_class) {
  std::smatch match;
  if (!std::regex_search(svg, match, std::regex("<text [^>]*class=\"" + css_class + "\"[^>]*>([^<]*)</text>"))) {
    return {};
  }
  return match[1].str();
}

// The captions name the hill where the profile's name does not, and give the
// hill's centre where the export has one: each profile its own, the envelope
// and the report's hill the one its profiles agree on (as the summary does),
// with the reference system where given.
TEST(Field, PicturesAndTheReportGiveEachHillsCentre) {
  ScratchDir dir;
  const char* places[5] = {"North,512345.5,4321000.25,EPSG:32633", "North,512345.5,4321000.25,EPSG:32633",
                           "North,512345.5,4321000.25,EPSG:32633", "South,7.125,46.5,", "South,7.125,46.75,"};
  const char* names[5] = {"ridge east", "ridge west", "third line", "s/1", "s/2"};
  std::string table = "profile,hill,x,y,crs,distance,elevation\n" +
                      azimuth_records([&](int k) { return std::string(names[k]) + "," + places[k]; });
  table += "C01,,,,,0,40\nC01,,,,,10,30\nC01,,,,,20,12\nC01,,,,,30,3\nC01,,,,,40,0\n";
  write_file(dir.file("hills.csv"), table);
  const testing::ProcessResult result =
      testing::run_program(TARNFIT_BATCH_BINARY, dir.path(),
                           {"--profile-column", "profile", "--plots", "plots", "--summary", "hills-summary.csv",
                            "--report", "report", "-o", "rows.csv", "hills.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;

  const std::string dot = "   \xC2\xB7   ";
  const struct {
    const char* picture;
    std::string place;  // the caption's line, empty for none
  } cases[] = {
      {"ridge_east.svg", "hill North" + dot + "centre x 512345.5, y 4321000.25 (EPSG:32633)"},
      {"s_1.svg", "hill South" + dot + "centre x 7.125, y 46.5"},
      {"s_2.svg", "hill South" + dot + "centre x 7.125, y 46.75"},
      {"C01.svg", ""},
      {"North.envelope.svg", "centre x 512345.5, y 4321000.25 (EPSG:32633)"},
      {"South.envelope.svg", ""},  // its profiles' centres differ
  };
  for (const auto& c : cases) {
    const std::string svg = read_file(dir.file(std::string("plots/") + c.picture));
    EXPECT_EQ(caption_line(svg, "place"), c.place) << c.picture;
    EXPECT_NE(caption_line(svg, "fit"), "") << c.picture;
  }
  // The envelope's centre is the summary's.
  const std::string summary = read_file(dir.file("hills-summary.csv"));
  EXPECT_NE(summary.find(",512345.5,4321000.25,EPSG:32633\n"), std::string::npos) << summary;

  const std::string page = read_file(dir.file("report/index.html"));
  const auto hills = page.substr(page.find("<table class=\"sortable hills\">"));
  const std::string hill_table = hills.substr(0, hills.find("</table>"));
  EXPECT_NE(hill_table.find("<th>centre x, y (EPSG:32633)</th>"), std::string::npos) << hill_table;
  EXPECT_NE(hill_table.find("<td>512345.5, 4321000.25</td></tr>"), std::string::npos) << hill_table;
  EXPECT_NE(hill_table.find("<td></td></tr>"), std::string::npos) << hill_table;  // South's differ
}

// The page's column of the hills' centres: there where a hill has a centre,
// its heading naming the reference system that all the centres share, and
// each cell its own where they do not.
TEST(Field, TheReportsCentresNameTheirReferenceSystemOnce) {
  const auto hill = [](const char* name, double x, double y, const char* crs) {
    HillEntry entry;
    entry.hill = name;
    entry.place.x = x;
    entry.place.y = y;
    entry.place.crs = crs;
    return entry;
  };
  const double none = NAN;
  const struct {
    const char* what;
    std::vector<HillEntry> hills;
    std::string heading;  // empty: no column
    std::vector<std::string> cells;
  } cases[] = {
      {"one system",
       {hill("A", 498505, 5207495.5, "EPSG:32633"), hill("B", 1, 2, "EPSG:32633"), hill("C", none, none, "")},
       "<th>centre x, y (EPSG:32633)</th>",
       {"<td>498505, 5207495.5</td></tr>", "<td>1, 2</td></tr>", "<td></td></tr>"}},
      {"two systems",
       {hill("A", 498505, 5207495, "EPSG:32633"), hill("B", 7.125, 46.5, "EPSG:4326")},
       "<th>centre x, y</th>",
       {"<td>498505, 5207495 (EPSG:32633)</td></tr>", "<td>7.125, 46.5 (EPSG:4326)</td></tr>"}},
      {"a system and none",
       {hill("A", 1, 2, "EPSG:4326"), hill("B", 3, 4, "")},
       "<th>centre x, y</th>",
       {"<td>1, 2 (EPSG:4326)</td></tr>", "<td>3, 4</td></tr>"}},
      {"no system", {hill("A", 1, 2, "")}, "<th>centre x, y</th>", {"<td>1, 2</td></tr>"}},
      {"no centre", {hill("A", none, 2, "EPSG:4326")}, "", {}},
  };
  for (const auto& c : cases) {
    Report report;
    report.hills = c.hills;
    const std::string page = report_html(report);
    const auto table = page.substr(page.find("<table class=\"sortable hills\">"));
    const std::string hills = table.substr(0, table.find("</table>"));
    EXPECT_EQ(hills.find("centre x, y") == std::string::npos, c.heading.empty()) << c.what;
    if (!c.heading.empty()) {
      EXPECT_NE(hills.find(c.heading), std::string::npos) << c.what << "\n" << hills;
    }
    std::size_t at = 0;
    for (const std::string& cell : c.cells) {
      at = hills.find(cell, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << cell << "\n" << hills;
    }
  }
}

// The scatter's bars are the rows' 95% intervals: each bar's ends lie where
// its interval's ends do on the EXPO axis, cut by the plot's frame.
TEST(Field, ReportBarsAreTheRowsIntervals) {
  ScratchDir dir;
  write_file(dir.file("k1.csv"), five_azimuths());
  const testing::ProcessResult result = testing::run_program(
      TARNFIT_BATCH_BINARY, dir.path(),
      {"--profile-column", "profile", "--format", "json", "--intervals", "profile", "--report", "report", "k1.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::map<std::string, nlohmann::json> rows;
  for (const auto& row : json_rows(result.out)) rows[row["profile"]] = row;
  const std::string page = read_file(dir.file("report/index.html"));
  EXPECT_NE(page.find("Bars: the 95% intervals of each fit's EXPO and SCALE/AXMAX, from the profile likelihood"),
            std::string::npos);
  // The plot's frame, where the bars are cut.
  std::smatch frame;
  ASSERT_TRUE(std::regex_search(
      page, frame, std::regex("<rect x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\"")));
  const double frame_top = std::stod(frame[1].str()), frame_bottom = frame_top + std::stod(frame[2].str());
  struct Bar {
    double bottom, top, cy, expo, low, high;
  };
  std::vector<Bar> bars;
  const std::regex bar(
      "<title>([^<]*)</title><path class=\"ci\" d=\"M[0-9.]+ ([0-9.]+)V([0-9.]+)[^\"]*\"/><circle cx=\"[0-9.]+\" "
      "cy=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), bar); it != std::sregex_iterator(); ++it) {
    const auto& row = rows.at((*it)[1].str());
    bars.push_back({std::stod((*it)[2].str()), std::stod((*it)[3].str()), std::stod((*it)[4].str()), row["expo"],
                    row["expo_ci_low"], row["expo_ci_high"]});
  }
  ASSERT_EQ(bars.size(), rows.size());
  // Pixels to one EXPO, from the two points farthest apart.
  const auto [lowest, highest] =
      std::minmax_element(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.expo < b.expo; });
  ASSERT_GT(highest->expo - lowest->expo, 0.5);
  const double scale = (lowest->cy - highest->cy) / (highest->expo - lowest->expo);
  int whole = 0;
  for (const Bar& b : bars) {
    EXPECT_NEAR(b.bottom, std::min(b.cy + (b.expo - b.low) * scale, frame_bottom), 0.2) << b.expo;
    EXPECT_NEAR(b.top, std::max(b.cy - (b.high - b.expo) * scale, frame_top), 0.2) << b.expo;
    whole += b.top > frame_top + 1 && b.bottom < frame_bottom - 1;
  }
  EXPECT_GT(whole, 0);  // a bar not cut by the frame, which bars of one standard error would not match
}

}  // namespace
}  // namespace tarnfit::batch
