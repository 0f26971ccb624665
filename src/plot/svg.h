// The SVG picture of a fit: the measured points, hill curves, axes with ticks,
// the title and notes, and optionally a panel of residuals below. tarnfit-plot
// draws a finished run with it (render_svg), tarnfit-batch each profile of a
// batch (render_picture).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/hill.h"
#include "plot/listing.h"
#include "plot/profile.h"

namespace tarnfit::plot {

// The hill shape s(x), in double precision; not a number where the power is
// undefined (a negative base).
using model::hill_shape;

// An axis from lo to hi in steps of 1, 2 or 5 times a power of ten, lo and hi
// being whole multiples of the step.
struct Axis {
  double lo = 0.0;
  double hi = 1.0;
  double step = 1.0;
  int decimals = 0;  // decimals the tick numbers need
  std::vector<double> ticks;
};

// About `target` steps that cover [lo, hi]; an empty range is widened.
Axis nice_axis(double lo, double hi, int target);

// A tick number: `decimals` decimals, never "-0".
std::string tick_label(double value, int decimals);

// Text for an SVG document from the bytes of a tarnfit text: valid UTF-8 kept,
// any other byte read as Latin-1, markup characters escaped, control
// characters shown as "?".
std::string xml_text(std::string_view bytes);

// Picture size and the plotting area inside it, in pixels.
inline constexpr double kWidth = 760.0;
inline constexpr double kHeight = 500.0;
inline constexpr double kLeft = 80.0;
inline constexpr double kRight = 24.0;
inline constexpr double kTop = 104.0;
inline constexpr double kBottom = 58.0;

// A plotting area in pixels.
struct Area {
  double left = kLeft;
  double top = kTop;
  double width = kWidth - kLeft - kRight;
  double height = kHeight - kTop - kBottom;
};

// The mapping from profile units to pixels.
struct Frame {
  Axis x;
  Axis y;
  Area area;
  double px(double distance) const;
  double py(double height) const;
};

// A hill drawn as a smooth curve.
struct Curve {
  std::string css_class;  // e.g. "fitted-hill"
  std::string label;      // in the legend
  std::string stroke;     // colour
  double width = 2.0;
  std::string dash;                // stroke-dasharray, empty for a solid line
  std::array<double, 4> params{};  // RELIEF, AXMAX, EXPO, SCALE
  bool frames = true;              // the height axis covers this curve over the distances
  double legend_width = 0.0;       // room in the legend; 0: from the label's length
};

// A piece of a line of text; a marked one (a parameter at its limit, say) is
// drawn bold in the warning colour.
struct Span {
  std::string text;  // bytes, as xml_text takes them
  bool marked = false;
};

struct Note {
  std::string css_class;
  std::vector<Span> spans;
};

// The warning colour of marked text and of flagged fits.
inline constexpr const char* kWarningColour = "#b30000";

// "height (m)", or "height" where the units are not known.
std::string axis_label(std::string_view quantity, std::string_view units);

// Markers drawn at most: beyond this count only every k-th point has one, so
// that thousands of points do not hide the curves.
inline constexpr std::size_t kMaxMarkers = 500;

// Height of the residual panel below the plotting area, with its margin.
inline constexpr double kResidualPanel = 170.0;

// Height of a line of the caption.
inline constexpr double kCaptionLine = 17.0;

// The spread of several profiles of one hill: at each distance the lowest and
// the highest height among them, drawn as a shaded band.
struct Band {
  std::vector<double> distance;  // ascending
  std::vector<double> low;
  std::vector<double> high;
};

// Points of a profile drawn faintly, behind the main ones (one azimuth of a hill).
struct FaintPoints {
  std::vector<float> distance;
  std::vector<float> height;
};

struct Picture {
  std::string title;        // bytes; "tarnfit run" when empty
  std::vector<Note> notes;  // lines under the title, two at most
  std::span<const float> distance;
  std::span<const float> height;
  double relief = 0.0;  // the axes cover [0, axmax] and [0, relief] too
  double axmax = 0.0;
  std::vector<Curve> curves;  // drawn in this order, each from 0 to its AXMAX; the legend lists the last first
  std::string x_label = "distance from the hill centre";
  std::string y_label = "height";
  Band band;                       // empty: none
  std::vector<FaintPoints> faint;  // behind the band's edges and the main points
  std::string points_label = "measured points";
  // Lines under the picture, as a figure's caption: what was fitted and how well.
  std::vector<Note> caption;
  // Not empty: a panel below with one residual (measured − fitted height) per
  // point, against the same distance axis.
  std::vector<double> residuals;
  std::string residual_label;
};

// The axes chosen for a picture.
Frame frame_of(const Picture& picture);

// The largest vertical distance in pixels between two hills where both are
// drawn (from 0 to the smaller AXMAX, within the frame); 0 where they share none.
double largest_gap(const Frame& frame, const Curve& a, const Curve& b);

// Markers are drawn at every `marker_step(n)`-th point of n.
std::size_t marker_step(std::size_t points);

// The picture's height in pixels: the plotting area, the residual panel and
// the caption.
double picture_height(const Picture& picture);

std::string render_picture(const Picture& picture);

// The axes chosen for the picture of `profile` with the fit of `report`.
Frame frame_for(const Profile& profile, const FinalReport& report);

// `units`: of distances and heights, on the axes and after the RMSE; empty
// where not known.
std::string render_svg(const Profile& profile, const FinalReport& report, std::string_view units = {});

}  // namespace tarnfit::plot
