// The picture: its axes, its text and that its curves are the hills that the run
// reported, measured against the fit tables of the reference runs.
#include "plot/svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tarnfit::plot {
namespace {

// Reads the SVG text back into numbers and compares them with what the run printed. path_points
// recovers the points of a drawn curve, fitted_columns the heights of the printed fit tables, and
// the Frame turns distances and heights into the pixels of the picture, where distance_to_polyline
// measures how far apart the two are. The parameterised test does this for three reference runs;
// the tests after it cover a run without points, a Picture built by hand, and the helpers for
// axes, labels and XML text. In pixels, y grows downwards.
struct Point {
  double x;
  double y;
};

std::string golden_path(const std::string& run, const std::string& file) {
  return std::string(TARNFIT_GOLDEN_DIR) + "/" + run + "/" + file;
}

// The fitted heights of each fit table in a listing or console text, in order.
std::vector<std::vector<double>> fitted_columns(const std::string& text) {
  std::vector<std::vector<double>> tables;
  std::istringstream lines(text);
  std::string line;
  bool in_table = false;
  while (std::getline(lines, line)) {
    // Each heading opens a new table, even when the one before has not been ended by another line.
    if (line.find("Distance     Height     Fitted Value") != std::string::npos) {
      tables.emplace_back();
      in_table = true;
      continue;
    }
    // Blank lines are passed over without ending the table, so one may stand between the heading
    // and the rows.
    if (!in_table || line.find_first_not_of(' ') == std::string::npos) continue;
    double distance = 0.0, height = 0.0, fitted = 0.0;
    if (std::sscanf(line.c_str(), "%lf %lf %lf", &distance, &height, &fitted) == 3) {
      tables.back().push_back(fitted);
    } else {
      // The first line that does not start with three numbers ends the table, so that numbers
      // further down are not taken for rows.
      in_table = false;
    }
  }
  return tables;
}

std::vector<Point> path_points(const std::string& svg, const std::string& path_class) {
  // The class has to come before the path data in the same tag, since [^>]* cannot pass the end of
  // a tag. The space before d= keeps an attribute such as id= from matching.
  const std::regex path_re("class=\"" + path_class + "\"[^>]* d=\"([^\"]*)\"");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(svg, match, path_re)) << path_class;
  std::vector<Point> points;
  std::istringstream d(match[1].str());
  std::string command;
  Point p{};
  // The letter and x are one word and y is the next: "L86.00 40.50" gives x 86.00, after substr(1)
  // has dropped the letter, and y 40.50. Without a match the data is empty and so is the result.
  while (d >> command >> p.y) {
    p.x = std::stod(command.substr(1));
    points.push_back(p);
  }
  return points;
}

// Takes the shortest distance to any segment of the line. For the segment from (0, 0) to (10, 0)
// and the point (13, 4), t is 1.3 and is cut to 1, so the distance is measured to the end point
// and is 5. A line of fewer than two points gives infinity, which fails the callers' upper limits.
double distance_to_polyline(Point p, const std::vector<Point>& line) {
  double best = INFINITY;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const Point a = line[i - 1], b = line[i];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // Two equal neighbouring points have no direction; t is then 0, which avoids a division by
    // zero and measures to the point itself.
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
    t = std::fmax(0.0, std::fmin(1.0, t));
    best = std::fmin(best, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
  }
  return best;
}

class ReferencePicture : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferencePicture, CurvesPassThroughTheFittedHeightsOfTheRun) {
  const Profile profile = read_profile(golden_path(GetParam(), "tarnfit.inp"));
  const std::string listing = testing::read_file(golden_path(GetParam(), "tarnfit.lst"));
  const FinalReport report = parse_listing(listing, "tarnfit.lst");
  const auto result = fitted_columns(listing);
  const auto console = fitted_columns(testing::read_file(golden_path(GetParam(), "console.txt")));
  ASSERT_EQ(result.size(), 1u);
  // The first of the two tables on the console is compared with the start hill below, so the count
  // is checked before the tables are indexed.
  ASSERT_EQ(console.size(), 2u);
  ASSERT_EQ(result[0].size(), profile.distance.size());

  // The model of the picture is the model of the run: the heights it gives from
  // the reported values are the fitted heights of the listing, to their rounding.
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    const double model =
        report.params[0] * hill_shape(profile.distance[i], report.params[1], report.params[2], report.params[3]);
    // The listing shows heights to one decimal, which can be off by 0.05; the rest of the 0.06
    // leaves room for the rounded parameter values.
    EXPECT_NEAR(model, result[0][i], 0.06) << "point " << i + 1;
  }

  const std::string svg = render_svg(profile, report);
  const Frame frame = frame_for(profile, report);
  const std::vector<Point> fitted = path_points(svg, "fitted-hill");
  const std::vector<Point> start = path_points(svg, "start-hill");
  EXPECT_GE(fitted.size(), 400u);
  // The number of pixels that a height of 0.1 covers, from the plot's height in pixels and the
  // range of its axis. The tolerance then follows the scale: the printed rounding counts for more
  // pixels on a short axis than on a tall one.
  const double pixels_per_tenth = 0.1 * (kHeight - kTop - kBottom) / (frame.y.hi - frame.y.lo);
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    const double x = frame.px(profile.distance[i]);
    EXPECT_LT(distance_to_polyline({x, frame.py(result[0][i])}, fitted), 0.6 + pixels_per_tenth) << "point " << i + 1;
    EXPECT_LT(distance_to_polyline({x, frame.py(console[0][i])}, start), 0.6 + pixels_per_tenth) << "point " << i + 1;
  }

  // One circle per measured point, where the point is.
  const std::regex circle_re("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"[0-9.]+\"/>");
  std::vector<Point> circles;
  // The pattern closes the tag straight after r, so a circle with further attributes is not
  // counted as a measured point.
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle_re); it != std::sregex_iterator(); ++it) {
    circles.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  }
  ASSERT_EQ(circles.size(), profile.distance.size());
  for (std::size_t i = 0; i < circles.size(); ++i) {
    // Coordinates are written with two decimals, so they can be off by 0.005.
    EXPECT_NEAR(circles[i].x, frame.px(profile.distance[i]), 0.006);
    EXPECT_NEAR(circles[i].y, frame.py(profile.height[i]), 0.006);
  }

  // Every point and the whole of the held hill lie inside the axes.
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    EXPECT_GE(profile.distance[i], frame.x.lo);
    EXPECT_LE(profile.distance[i], frame.x.hi);
    EXPECT_GE(profile.height[i], frame.y.lo);
    EXPECT_LE(profile.height[i], frame.y.hi);
  }
  EXPECT_LE(frame.y.lo, 0.0);
  EXPECT_GE(frame.y.hi, report.params[0]);

  EXPECT_NE(svg.find("misfit (FUNCTION VALUE) " + report.function_value), std::string::npos);
  for (double t : frame.x.ticks)
    EXPECT_NE(svg.find(">" + tick_label(t, frame.x.decimals) + "</text>"), std::string::npos);
}

// The names of the runs contain hyphens, which GoogleTest does not allow in test names, so
// test_name turns each into a usable one.
INSTANTIATE_TEST_SUITE_P(ReferenceRuns, ReferencePicture, ::testing::Values("worked-example", "km-15pt", "long-70pt"),
                         [](const auto& case_info) { return tarnfit::testing::test_name(case_info.param); });

TEST(Picture, ProfileWithoutPointsShowsTheHillsAlone) {
  const Profile profile = read_profile(golden_path("empty-points", "tarnfit.inp"));
  const FinalReport report = parse_listing(testing::read_file(golden_path("empty-points", "tarnfit.lst")), "l");
  const std::string svg = render_svg(profile, report);
  // Both searches give the first place where they match, so they agree only if no other circle
  // stands in the text ahead of the one at 86.00.
  EXPECT_EQ(svg.find("<circle cx"), svg.find("<circle cx=\"86.00\""));  // only the legend's symbol
  EXPECT_NE(svg.find("misfit (FUNCTION VALUE) NaN"), std::string::npos);
  EXPECT_GE(path_points(svg, "fitted-hill").size(), 400u);
}

// Points beyond AXMAX widen the distance axis; the hill is still drawn from
// its centre to AXMAX only, never below zero, and the caption and labels show.
TEST(Picture, HillsAreDrawnFromTheCentreToAxmax) {
  // The points reach from left of the centre, at -300, to beyond AXMAX, at 2600, and the last
  // height is below zero, so the axes have to be wider than the hill both ways.
  const std::vector<float> distance = {-300.0f, 0.0f, 1000.0f, 2000.0f, 2600.0f};
  const std::vector<float> height = {140.0f, 150.0f, 110.0f, 0.0f, -20.0f};
  Picture picture;
  picture.distance = distance;
  picture.height = height;
  picture.relief = 150.0;
  picture.axmax = 2000.0;
  picture.curves = {{"fitted-hill", "fitted hill", "#1f5fbf", 2.0, "", {150.0, 2000.0, 2.2, 3280.0}, true, 0.0}};
  picture.x_label = axis_label("distance from the hill centre", "m");
  // The second part is flagged, and the search below finds it in a tspan of the class at-limit,
  // while the first part stays plain text.
  picture.caption = {{"fit", {{"5 points "}, {"EXPO at its limit", true}}}};
  const std::string svg = render_picture(picture);
  const Frame frame = frame_of(picture);
  ASSERT_LT(frame.x.lo, 0.0);
  ASSERT_GT(frame.x.hi, 2000.0);
  const std::vector<Point> path = path_points(svg, "fitted-hill");
  ASSERT_FALSE(path.empty());
  EXPECT_NEAR(path.front().x, frame.px(0.0), 0.006);
  EXPECT_NEAR(path.back().x, frame.px(2000.0), 0.006);
  // A larger y is lower in the picture, so a point no lower than height zero has at most this y,
  // with room for the rounding to two decimals.
  for (const Point& p : path) EXPECT_LE(p.y, frame.py(0.0) + 0.006);
  EXPECT_NE(svg.find(">distance from the hill centre (m)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">height</text>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"fit\" font-size=\"12\">5 points <tspan class=\"at-limit\""), std::string::npos);
  // One caption line adds 6 and kCaptionLine to the height of a picture without a caption.
  EXPECT_EQ(picture_height(picture), kHeight + 6.0 + kCaptionLine);
  EXPECT_NE(svg.find("height=\"" + std::to_string(static_cast<int>(kHeight + 6.0 + kCaptionLine)) + ".00\""),
            std::string::npos);
}

TEST(Axis, StepsOfOneTwoOrFiveCoverTheRange) {
  struct Case {
    double lo, hi;
    int target;
    double axis_lo, axis_hi, step;
    int decimals;
  };
  // The step is the range over the target, rounded up to 1, 2 or 5 times a power of ten, and the
  // ends move outwards to whole steps. From -1.5 to 268.8 with target 6 the raw step is 45.05,
  // which becomes 50, so the axis runs from -50 to 300. The decimals are those that the step
  // needs: none for 50, two for 0.01.
  const Case cases[] = {
      {0.0, 2000.0, 8, 0.0, 2000.0, 500.0, 0},  // 250 a step rounds up to 500
      {0.0, 2.8, 8, 0.0, 3.0, 0.5, 1},         {-1.5, 268.8, 6, -50.0, 300.0, 50.0, 0},
      {0.0, 0.037, 5, 0.0, 0.04, 0.01, 2},     {-7.0, -1.0, 6, -7.0, -1.0, 1.0, 0},
      {0.0, 0.0, 6, -1.0, 1.0, 0.5, 1},  // an empty range is widened
      {5.0, 5.0, 6, 4.4, 5.6, 0.2, 1},
  };
  for (const Case& c : cases) {
    const Axis axis = nice_axis(c.lo, c.hi, c.target);
    EXPECT_DOUBLE_EQ(axis.lo, c.axis_lo) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(axis.hi, c.axis_hi) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(axis.step, c.step) << c.lo << " " << c.hi;
    EXPECT_EQ(axis.decimals, c.decimals) << c.lo << " " << c.hi;
    // front and back need at least one tick, so the test stops here if there is none.
    ASSERT_FALSE(axis.ticks.empty());
    EXPECT_DOUBLE_EQ(axis.ticks.front(), axis.lo);
    EXPECT_DOUBLE_EQ(axis.ticks.back(), axis.hi);
  }
  // A tick meant to be zero can come out as a tiny negative number; its label must not show a
  // minus sign.
  EXPECT_EQ(tick_label(-1e-17, 1), "0.0");
  EXPECT_EQ(tick_label(-0.5, 1), "-0.5");
  EXPECT_EQ(tick_label(2000.0, 0), "2000");
}

TEST(XmlText, TitleBytesBecomeValidText) {
  EXPECT_EQ(xml_text("Hill <A> & \"B\""), "Hill &lt;A&gt; &amp; &quot;B&quot;");
  EXPECT_EQ(xml_text("H\xC3\xBCgel"), "H\xC3\xBCgel");       // UTF-8 kept
  EXPECT_EQ(xml_text("H\xFCgel"), "H\xC3\xBCgel");           // Latin-1 converted
  EXPECT_EQ(xml_text("cut \xC3"), "cut \xC3\x83");           // a lone lead byte is Latin-1
  // These three bytes would encode the surrogate U+D800, which XML does not allow, so each is read
  // as Latin-1 instead: ED and A0 become two-byte characters, and 80, a control character there,
  // becomes a question mark.
  EXPECT_EQ(xml_text("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0?");  // no surrogates; C1 control hidden
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // \x7F. The tab is kept, as XML allows it, while 01 and 7F are replaced.
  EXPECT_EQ(xml_text("a\x01\x7F"
                     "b\tc"),
            "a??b\tc");
}

}  // namespace
}  // namespace tarnfit::plot
