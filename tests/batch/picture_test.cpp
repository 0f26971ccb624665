// The pictures of a batch say what its rows say: the numbers of a picture are
// those of the row of the same profile, to the precision shown, and a
// parameter at its limit is marked.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The text of the SVG element of class `css_class` with its markup removed.
std::string text_of(const std::string& svg, const std::string& css_class) {
  const std::regex element("<text [^>]*class=\"" + css_class + "\"[^>]*>(.*?)</text>");
  std::smatch match;
  if (!std::regex_search(svg, match, element)) return {};
  return std::regex_replace(match[1].str(), std::regex("<[^>]*>"), "");
}

// The unit of the last digit of a rounded uncertainty as shown, which has two
// significant digits: "0.047" 0.001, "5.0" 0.1, "210" 10.
double last_digit_unit(const std::string& shown) {
  const auto point = shown.find('.');
  if (point != std::string::npos) {
    std::string digits = shown;
    digits.erase(point, 1);
    EXPECT_EQ(digits.substr(digits.find_first_not_of('0')).size(), 2u) << shown;
    return std::pow(10.0, -static_cast<double>(shown.size() - point - 1));
  }
  return std::pow(10.0, static_cast<double>(shown.size()) - 2);
}

// `value ± uncertainty` of `name` in `text`, and `name low to high` in
// `intervals`, agree with the row's value, standard error and 95% interval to
// the unit of the uncertainty's second digit.
void expect_shown(const std::string& text, const std::string& intervals, const std::string& name, double value,
                  double error, double low, double high, const std::string& profile) {
  const std::regex shown(name + " (-?[0-9.]+) \xC2\xB1 ([0-9.]+)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, shown)) << profile << ": " << text;
  const double unit = last_digit_unit(match[2].str());
  const double half = 0.5 * unit * (1 + 1e-9);
  EXPECT_LE(std::abs(std::stod(match[1].str()) - value), half) << profile << ": " << name << " " << match[0];
  EXPECT_LE(std::abs(std::stod(match[2].str()) - error), half) << profile << ": " << name << " " << match[0];
  std::smatch ends;
  ASSERT_TRUE(std::regex_search(intervals, ends, std::regex(name + " (-?[0-9.]+) to (-?[0-9.]+)")))
      << profile << ": " << intervals;
  EXPECT_LE(std::abs(std::stod(ends[1].str()) - low), half) << profile << ": " << ends[0];
  EXPECT_LE(std::abs(std::stod(ends[2].str()) - high), half) << profile << ": " << ends[0];
  // The value has the decimals of the uncertainty.
  const double steps = std::stod(match[1].str()) / unit;
  EXPECT_NEAR(steps, std::round(steps), 1e-6) << match[0];
  EXPECT_EQ(match[1].str().find('.') == std::string::npos, match[2].str().find('.') == std::string::npos) << match[0];
}

double number_after(const std::string& text, const std::string& label, const std::string& profile) {
  const std::regex number(label + " (-?[0-9.]+)");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, number)) << profile << ": no " << label << " in " << text;
  return match.empty() ? NAN : std::stod(match[1].str());
}

// The points of each profile of a CSV of cone, distance and elevation (those
// with an elevation).
std::map<std::string, std::vector<std::pair<double, double>>> points_of(const std::string& path) {
  std::map<std::string, std::vector<std::pair<double, double>>> points;
  std::istringstream lines(read_file(path));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    const std::size_t first = line.find(','), second = line.find(',', first + 1);
    if (second + 1 == line.size()) continue;  // no elevation: a point the fit skips
    points[line.substr(0, first)].emplace_back(std::stod(line.substr(first + 1, second - first - 1)),
                                               std::stod(line.substr(second + 1)));
  }
  return points;
}

// The root mean square of the residuals in the heights' units, summed here
// from the profile's points and the row's parameters and base.
double rmse_of_points(const std::vector<std::pair<double, double>>& points, const nlohmann::json& row) {
  const double relief = row["relief"], axmax = row["axmax"], expo = row["expo"], scale = row["scale"];
  const double base = row["base"];
  double squares = 0.0;
  for (const auto& [x, elevation] : points) {
    const double shape = (1.0 - std::pow(x / axmax, expo)) / (1.0 + std::pow(x / scale, expo));
    const double residual = (elevation - base) - relief * shape;
    squares += residual * residual;
  }
  return std::sqrt(squares / static_cast<double>(points.size()));
}

std::vector<nlohmann::json> json_rows(const std::string& text) {
  std::vector<nlohmann::json> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
  return rows;
}

TEST(BatchPictures, NumbersAgreeWithTheRowOfTheSameProfile) {
  ScratchDir dir;
  const testing::ProcessResult result =
      testing::run_program(TARNFIT_BATCH_BINARY, dir.path(),
                           {"--profile-column", "cone", "--format", "json", "--units", "m", "--plots", "pictures",
                            std::string(TARNFIT_EXAMPLES_DIR) + "/cone-field.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto rows = json_rows(result.out);
  ASSERT_EQ(rows.size(), 10u);
  const auto points = points_of(std::string(TARNFIT_EXAMPLES_DIR) + "/cone-field.csv");
  int search_drawn = 0;
  for (const auto& row : rows) {
    const std::string profile = row["profile"];
    const std::string svg = read_file(dir.file("pictures/" + profile + ".svg"));
    const std::string refined = text_of(svg, "refined");
    const std::string intervals = text_of(svg, "intervals");
    EXPECT_EQ(intervals.rfind("95% intervals (standard error \xC3\x97 Student's t): ", 0), 0u) << intervals;
    expect_shown(refined, intervals, "EXPO", row["expo"], row["expo_se"], row["expo_ci_low"], row["expo_ci_high"],
                 profile);
    expect_shown(refined, intervals, "SCALE", row["scale"], row["scale_se"], row["scale_ci_low"], row["scale_ci_high"],
                 profile);
    EXPECT_NE(refined.find(" m"), std::string::npos) << profile << ": " << refined;

    const std::string caption = text_of(svg, "fit");
    EXPECT_EQ(caption.rfind(profile + " ", 0), 0u) << caption;
    EXPECT_NE(caption.find(" " + row["points"].dump() + " points used"), std::string::npos) << caption;
    std::ostringstream base;
    base << "base " << nlohmann::json(row["base"]).dump() << " m";
    EXPECT_NE(caption.find(base.str()), std::string::npos) << caption;
    const double misfit = row["misfit"];
    EXPECT_NEAR(number_after(caption, "misfit", profile), misfit, 0.005 * misfit) << caption;
    ASSERT_EQ(points.at(profile).size(), row["points"].get<std::size_t>()) << profile;
    const double rmse = rmse_of_points(points.at(profile), row);
    EXPECT_NEAR(number_after(caption, "RMSE", profile), rmse, 0.05 * rmse) << caption;
    EXPECT_EQ(caption.substr(caption.size() - 2), " m") << caption;

    // Every flag of the row is in the caption, in words.
    const std::string flags = row["flags"];
    const std::string words = text_of(svg, "flags");
    if (flags.empty()) {
      EXPECT_EQ(words, "no flags") << profile;
    } else {
      EXPECT_EQ(words.rfind("flags: ", 0), 0u) << profile << ": " << words;
      EXPECT_EQ(std::count(words.begin(), words.end(), ';'), std::count(flags.begin(), flags.end(), ';')) << words;
    }
    EXPECT_NE(svg.find(">height (m)</text>"), std::string::npos) << profile;

    // The search's hill is drawn where it differs from the refined one, and
    // the note says so where it is not.
    const bool drawn = svg.find("class=\"search-hill\"") != std::string::npos;
    EXPECT_EQ(text_of(svg, "search").find("(the same hill as refined)") == std::string::npos, drawn) << profile;
    search_drawn += drawn;
  }
  EXPECT_GT(search_drawn, 0);
}

// --plot-format chooses the pictures' format and their suffix.
TEST(BatchPictures, PngAndPdfPictures) {
  for (const std::string format : {"png", "pdf"}) {
    ScratchDir dir;
    const testing::ProcessResult result =
        testing::run_program(TARNFIT_BATCH_BINARY, dir.path(),
                             {"--profile-column", "cone", "--plot-format", format, "--plots", "pictures",
                              std::string(TARNFIT_EXAMPLES_DIR) + "/cone-field.csv"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string picture = read_file(dir.file("pictures/C07." + format));
    EXPECT_EQ(picture.substr(0, 4), format == "png" ? "\x89PNG" : "%PDF") << format;
    EXPECT_FALSE(std::filesystem::exists(dir.file("pictures/C07.svg")));
  }
}

// A flat top and a sudden foot: EXPO runs to its upper limit, 10, and has no
// standard error there; the picture marks it.
TEST(BatchPictures, AParameterAtItsLimitIsMarked) {
  ScratchDir dir;
  std::string table = "distance,elevation\n";
  for (int i = 0; i <= 40; ++i) table += std::to_string(25 * i) + "," + (i < 39 ? "100" : "0") + "\n";
  write_file(dir.file("mesa.csv"), table);
  const testing::ProcessResult result =
      testing::run_program(TARNFIT_BATCH_BINARY, dir.path(), {"--plots", "pictures", "--format", "json", "mesa.csv"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto row = json_rows(result.out).at(0);
  ASSERT_NE(row["flags"].get<std::string>().find("expo_at_limit"), std::string::npos) << row.dump();
  const std::string svg = read_file(dir.file("pictures/mesa.svg"));
  const std::regex marked("<tspan class=\"at-limit\"[^>]*>EXPO ([0-9.]+) \\(at its upper limit\\)</tspan>");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(svg, match, marked)) << text_of(svg, "refined");
  EXPECT_NEAR(std::stod(match[1].str()), row["expo"].get<double>(), 0.0005);
  EXPECT_NE(text_of(svg, "flags").find("EXPO at its limit"), std::string::npos);
  // No units were given: none are invented.
  EXPECT_NE(svg.find(">height</text>"), std::string::npos);
}

}  // namespace
}  // namespace tarnfit::batch
