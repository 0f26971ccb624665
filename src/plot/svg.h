// The SVG picture of a fit: the measured points, the fitted hill, the hill of the
// start values, axes with ticks, the title and the misfit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/listing.h"
#include "plot/profile.h"

namespace tarnfit::plot {

// The hill shape s(x) = (1 - (x/axmax)^expo) / (1 + (x/scale)^expo), in double
// precision; not a number where the power is undefined (a negative base).
double hill_shape(double x, double axmax, double expo, double scale);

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

// The mapping from profile units to pixels.
struct Frame {
  Axis x;
  Axis y;
  double px(double distance) const;
  double py(double height) const;
};

// The axes chosen for the picture of `profile` with the fit of `report`.
Frame frame_for(const Profile& profile, const FinalReport& report);

std::string render_svg(const Profile& profile, const FinalReport& report);

}  // namespace tarnfit::plot
