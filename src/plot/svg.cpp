/*
 * Builds an SVG document as one growing string, to which helpers append elements in painting
 * order, so what is written later covers what came before. A finished run first becomes a Picture,
 * which then takes the same path as a picture handed in directly. The axes are chosen from the
 * data, the band, the faint points and the framing curves, and the resulting Frame turns every
 * distance and height into pixels. Clipping relies on the plot-area id, which has to be defined in
 * the same document. Text from outside is escaped where an element is composed, not inside the
 * lowest text helper.
 */
#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/rounding.h"

namespace tarnfit::plot {
namespace {

// The number of intervals, not of points: the loops run to i <= kCurveSamples and so take 481
// samples. frame_of and curve_path sample the same span with it, so the height axis is fitted to
// the very heights that are drawn.
constexpr int kCurveSamples = 480;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A stroke width: "2", "1.5".
std::string number_short(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Strips spaces only, not tabs. A title of nothing but spaces becomes empty, which lets
// render_picture fall back to its default title.
std::string trim_right(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0.
std::size_t utf8_length(std::string_view bytes) {
  // `bytes` must not be empty; xml_text calls this only with at least one byte left.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  // The smallest code point that needs this many bytes. It rejects overlong forms: E0 80 80
  // decodes to 0, which is below 0x800.
  unsigned minimum = 0;
  unsigned code = 0;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would pass
  // 0x10FFFF, so neither is accepted.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and xml_text then reads its bytes
  // one at a time as Latin-1.
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: for C2 B1 the lead leaves 2, and 2 << 6 | 0x31 gives
    // 0xB1, the plus-minus sign.
    code = (code << 6) | (c & 0x3Fu);
  }
  // The range 0xD800 to 0xDFFF is reserved for UTF-16 pairs and is not valid in UTF-8.
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return (code < minimum || code > 0x10FFFF || surrogate) ? 0 : length;
}

// A path through the samples; a sample that is not finite breaks the line.
// The distances a hill is drawn over: from its centre to AXMAX, within the
// frame; empty (lo > hi) where none of that lies in it.
std::pair<double, double> hill_span(const Axis& x, const std::array<double, 4>& q) {
  // On an axis from 0 to 1000 a hill with AXMAX 800 spans 0 to 800. A negative AXMAX gives lo >
  // hi, which callers must test for before they sample.
  return {std::max(x.lo, 0.0), std::min(x.hi, q[1])};
}

// Returns the path data for one hill, empty where it has no distance inside the frame; a path
// element with empty data draws nothing.
std::string curve_path(const Frame& frame, const std::array<double, 4>& q) {
  std::string path;
  bool open = false;
  const auto [from, to] = hill_span(frame.x, q);
  // Written as a negation so that a bound that is not a number also ends here.
  if (!(from <= to)) return path;
  for (int i = 0; i <= kCurveSamples; ++i) {
    const double x = from + (to - from) * i / kCurveSamples;
    const double y = q[0] * hill_shape(x, q[1], q[2], q[3]);
    // The gap is made by closing the current run: the next finite sample then starts a new subpath
    // with M instead of drawing a line across.
    if (!std::isfinite(y)) {
      open = false;
      continue;
    }
    // Far outside the frame the line is clipped anyway; keep the numbers sane.
    const double span = frame.y.hi - frame.y.lo;
    // The limits lie a whole axis length beyond the frame: on an axis from 0 to 100 heights are
    // held to -100 to 200. That is far enough out for a clamped stretch to stay hidden by the
    // clip.
    const double py = frame.py(std::clamp(y, frame.y.lo - span, frame.y.hi + span));
    path += open ? " L" : (path.empty() ? "M" : " M");
    path += number(frame.px(x)) + " " + number(py);
    open = true;
  }
  return path;
}

// `text` goes in as it stands, so callers must pass it through xml_text first unless it is a
// literal or a formatted number. `attributes` may be empty.
void text_element(std::string& svg, double x, double y, const char* attributes, const std::string& text) {
  svg += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" + text + "</text>\n";
}

// Draws the grid, then the zero line, then the frame and its ticks, so the darker lines lie over
// the lighter ones. The main plot and the residual panel share it; all positions come from
// `frame`, so it works for either area.
void grid_and_ticks(std::string& svg, const Frame& frame, bool tick_numbers_x) {
  const Area& a = frame.area;
  const double bottom = a.top + a.height;
  svg += "<g class=\"grid\" stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
  for (double t : frame.x.ticks) {
    svg += "<line x1=\"" + number(frame.px(t)) + "\" y1=\"" + number(a.top) + "\" x2=\"" + number(frame.px(t)) +
           "\" y2=\"" + number(bottom) + "\"/>\n";
  }
  for (double t : frame.y.ticks) {
    svg += "<line x1=\"" + number(a.left) + "\" y1=\"" + number(frame.py(t)) + "\" x2=\"" + number(a.left + a.width) +
           "\" y2=\"" + number(frame.py(t)) + "\"/>\n";
  }
  svg += "</g>\n";
  // Only for a zero strictly inside the axis; where zero is an end of the axis, the frame's edge
  // already marks it.
  if (frame.y.lo < 0.0 && frame.y.hi > 0.0) {
    svg += "<line class=\"zero\" x1=\"" + number(a.left) + "\" y1=\"" + number(frame.py(0.0)) + "\" x2=\"" +
           number(a.left + a.width) + "\" y2=\"" + number(frame.py(0.0)) + "\" stroke=\"#999999\"/>\n";
  }
  // Without fill "none" the rectangle would be filled black and hide the grid under it.
  svg += "<g class=\"axes\" stroke=\"#000000\" stroke-width=\"1\" fill=\"none\">\n";
  svg += "<rect x=\"" + number(a.left) + "\" y=\"" + number(a.top) + "\" width=\"" + number(a.width) + "\" height=\"" +
         number(a.height) + "\"/>\n";
  for (double t : frame.x.ticks) {
    svg += "<line x1=\"" + number(frame.px(t)) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(frame.px(t)) +
           "\" y2=\"" + number(bottom + 5) + "\"/>\n";
  }
  for (double t : frame.y.ticks) {
    svg += "<line x1=\"" + number(a.left - 5) + "\" y1=\"" + number(frame.py(t)) + "\" x2=\"" + number(a.left) +
           "\" y2=\"" + number(frame.py(t)) + "\"/>\n";
  }
  svg += "</g>\n<g class=\"tick-labels\" font-size=\"12\">\n";
  if (tick_numbers_x) {
    for (double t : frame.x.ticks) {
      text_element(svg, frame.px(t), bottom + 19, "text-anchor=\"middle\"", tick_label(t, frame.x.decimals));
    }
  }
  for (double t : frame.y.ticks) {
    // The y of an SVG text is its baseline, so 4 pixels more put 12-pixel digits about level with
    // their tick.
    text_element(svg, a.left - 8, frame.py(t) + 4, "text-anchor=\"end\"", tick_label(t, frame.y.decimals));
  }
  svg += "</g>\n";
}

// `label` must already be escaped. The text is moved first and then turned about its own anchor,
// so it reads upwards, centred on the middle of the area.
void axis_label_y(std::string& svg, const Area& a, const std::string& label) {
  svg += "<text class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" transform=\"translate(18 " +
         number(a.top + a.height / 2) + ") rotate(-90)\">" + label + "</text>\n";
}

// The distance label's height is a parameter because it belongs below the lowest panel, which is
// the residual panel when there is one.
void axes(std::string& svg, const Frame& frame, double distance_label_y, const Picture& picture) {
  grid_and_ticks(svg, frame, true);
  const Area& a = frame.area;
  text_element(svg, a.left + a.width / 2, distance_label_y,
               "class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\"", xml_text(picture.x_label));
  axis_label_y(svg, a, xml_text(picture.y_label));
}

// A line of text whose marked spans are bold in the warning colour.
void note_line(std::string& svg, double x, double y, const Note& note, const char* size) {
  // The class is written unescaped, unlike the spans' text, so it has to be a plain attribute
  // value.
  svg += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" class=\"" + note.css_class + "\" font-size=\"" + size +
         "\">";
  for (const Span& span : note.spans) {
    if (span.marked) {
      svg += std::string("<tspan class=\"at-limit\" font-weight=\"bold\" fill=\"") + kWarningColour + "\">" +
             xml_text(span.text) + "</tspan>";
    } else {
      svg += xml_text(span.text);
    }
  }
  svg += "</text>\n";
}

// One row above the plotting area, so that it never hides a point: the
// points' symbol, then the curves, the last drawn first.
void legend(std::string& svg, const Picture& picture) {
  const std::vector<Curve>& curves = picture.curves;
  // The baseline is at 90, between the second note line at 67 and the top of the plotting area at
  // 104. `x` then moves right past each entry.
  const double y = kTop - 14;
  double x = kLeft;
  svg += "<g class=\"legend\" font-size=\"12\">\n";
  svg += "<circle cx=\"" + number(x + 6) + "\" cy=\"" + number(y - 4) +
         "\" r=\"3.5\" fill=\"#ffffff\" stroke=\"#b22222\" stroke-width=\"1.5\"/>\n";
  text_element(svg, x + 16, y, "", xml_text(picture.points_label));
  // Room is estimated at 6.5 pixels per byte. The default "measured points" has 15 bytes, giving
  // 127.5, so the minimum of 140 applies; it is passed from 17 bytes on.
  x += std::max(140.0, 30.0 + 6.5 * static_cast<double>(picture.points_label.size()));
  if (!picture.band.distance.empty()) {
    svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y - 10) +
           "\" width=\"22\" height=\"11\" fill=\"#1f5fbf\" fill-opacity=\"0.13\"/>\n";
    // The faint dot is drawn on the band's swatch and shares its entry, so faint points without a
    // band get no legend entry.
    if (!picture.faint.empty()) {
      svg += "<circle cx=\"" + number(x + 11) + "\" cy=\"" + number(y - 4.5) +
             "\" r=\"1.8\" fill=\"#777777\" fill-opacity=\"0.45\"/>\n";
    }
    text_element(svg, x + 28, y, "", "the azimuths: points and range");
    x += 230;
  }
  for (auto curve = curves.rbegin(); curve != curves.rend(); ++curve) {
    svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(y - 4) + "\" x2=\"" + number(x + 26) + "\" y2=\"" +
           number(y - 4) + "\" stroke=\"" + curve->stroke + "\" stroke-width=\"" + number_short(curve->width) + "\"" +
           (curve->dash.empty() ? "" : " stroke-dasharray=\"" + curve->dash + "\"") + "/>\n";
    text_element(svg, x + 32, y, "", xml_text(curve->label));
    // A width given by the curve wins; otherwise an 11-byte label takes 48 + 71.5 = 119.5 pixels,
    // line sample included.
    x += curve->legend_width > 0.0 ? curve->legend_width : 48.0 + 6.5 * static_cast<double>(curve->label.size());
  }
  svg += "</g>\n";
}

// `value` is read at the indices of `distance`, so it must be at least as long.
void markers(std::string& svg, const Frame& frame, std::span<const float> distance, std::span<const double> value,
             const char* css_class, const char* radius) {
  svg += std::string("<g class=\"") + css_class +
         "\" fill=\"#ffffff\" fill-opacity=\"0.6\" stroke=\"#b22222\" stroke-width=\"1.5\">\n";
  const std::size_t step = marker_step(distance.size());
  for (std::size_t i = 0; i < distance.size(); i += step) {
    // A value that is not finite has no place on the axis. It is dropped without a substitute, so
    // fewer markers than the step allows may appear.
    if (!std::isfinite(value[i])) continue;
    svg += "<circle cx=\"" + number(frame.px(distance[i])) + "\" cy=\"" + number(frame.py(value[i])) + "\" r=\"" +
           radius + "\"/>\n";
  }
  svg += "</g>\n";
}

// The band as one shaded polygon, the faint points as small grey dots.
void band_and_faint_points(std::string& svg, const Frame& frame, const Picture& picture) {
  const Band& band = picture.band;
  if (!band.distance.empty()) {
    std::string path;
    for (std::size_t i = 0; i < band.distance.size(); ++i) {
      // The outline runs along the high edge with rising distance and comes back along the low
      // edge, and Z closes it. `low` and `high` must be as long as `distance`.
      path += (i == 0 ? "M" : " L") + number(frame.px(band.distance[i])) + " " + number(frame.py(band.high[i]));
    }
    // Counts from size down to 1 and uses i - 1, because an unsigned index can't go below zero to
    // end the loop.
    for (std::size_t i = band.distance.size(); i > 0; --i) {
      path += " L" + number(frame.px(band.distance[i - 1])) + " " + number(frame.py(band.low[i - 1]));
    }
    svg +=
        "<path class=\"band\" clip-path=\"url(#plot-area)\" fill=\"#1f5fbf\" fill-opacity=\"0.13\" "
        "stroke=\"none\" d=\"" +
        path + " Z\"/>\n";
  }
  if (picture.faint.empty()) return;
  svg += "<g class=\"faint-points\" fill=\"#777777\" fill-opacity=\"0.45\" stroke=\"none\">\n";
  for (const FaintPoints& faint : picture.faint) {
    // Each faint profile is thinned by its own length, so a long one does not thin a short one.
    const std::size_t step = marker_step(faint.distance.size());
    for (std::size_t i = 0; i < faint.distance.size(); i += step) {
      svg += "<circle cx=\"" + number(frame.px(faint.distance[i])) + "\" cy=\"" + number(frame.py(faint.height[i])) +
             "\" r=\"1.8\"/>\n";
    }
  }
  svg += "</g>\n";
}

// Up to 60 points get 3.5, 61 to 500 get 2.2, and beyond kMaxMarkers, where markers are also
// thinned, 1.6.
const char* marker_radius(std::size_t points) {
  if (points > kMaxMarkers) return "1.6";
  return points > 60 ? "2.2" : "3.5";
}

// The residual panel: its own height axis, the zero line and a marker per
// residual, under the plotting area on the same distance axis.
void residual_panel(std::string& svg, const Picture& picture, const Frame& main) {
  Frame frame;
  // The x axis and the area's left and width are taken over unchanged, so each residual stands
  // straight below its point.
  frame.x = main.x;
  frame.area = main.area;
  frame.area.top = kHeight + 6.0;
  // The area runs from 506 to 612. The 58 pixels left down to 670 hold the tick numbers and the
  // distance label, as below the main plot.
  frame.area.height = kResidualPanel - 6.0 - kBottom;
  double lo = 0.0, hi = 0.0;
  for (const double r : picture.residuals) {
    if (!std::isfinite(r)) continue;
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  const double reach = std::max(std::abs(lo), std::abs(hi));
  // A range symmetric about zero keeps the zero line in the middle. A reach of 0.037 gives steps
  // of 0.02 from -0.04 to 0.04; if all residuals are zero, nice_axis widens the range to -1 to 1.
  frame.y = nice_axis(-reach, reach, 4);
  svg += "<g class=\"residual-panel\">\n";
  grid_and_ticks(svg, frame, true);
  axis_label_y(svg, frame.area, xml_text(picture.residual_label));
  // Painted after grid_and_ticks, so it covers the grey zero line drawn there.
  svg += "<line class=\"residual-zero\" x1=\"" + number(frame.area.left) + "\" y1=\"" + number(frame.py(0.0)) +
         "\" x2=\"" + number(frame.area.left + frame.area.width) + "\" y2=\"" + number(frame.py(0.0)) +
         "\" stroke=\"#1f5fbf\" stroke-width=\"1.5\"/>\n";
  markers(svg, frame, picture.distance, picture.residuals, "residuals", marker_radius(picture.distance.size()));
  svg += "</g>\n";
}

}  // namespace

// From 0 to 730 with target 8, the raw step is 91.25 and the power 10; 10, 20 and 50 are too
// small, so the step is 100 and the axis runs from 0 to 800. The target is approximate, since the
// step is rounded up and the ends outwards.
Axis nice_axis(double lo, double hi, int target) {
  // Without this, equal ends would give a step of zero and the logarithm no finite value. 5 to 5
  // becomes 4.5 to 5.5; 0 to 0 becomes -1 to 1.
  if (!(hi > lo)) {
    const double widen = lo == 0.0 ? 1.0 : std::abs(lo) * 0.1;
    lo -= widen;
    hi += widen;
  }
  const double raw = (hi - lo) / std::max(target, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    // The tolerance keeps a raw step that rounding left just above 2, say, from jumping to 5. If
    // no factor is enough, the step stays at ten times the power.
    if (factor * power >= raw * (1.0 - 1e-9)) {
      step = factor * power;
      break;
    }
  }
  Axis axis;
  axis.step = step;
  // Step 0.02 has a logarithm near -1.7, whose floor -2 gives two decimals; step 100 gives none.
  // The small addition keeps a logarithm just under a whole number, as for 0.001, from costing an
  // extra decimal.
  axis.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // The tolerances here and below keep a bound that is a multiple of the step but for rounding
  // from adding an empty step to the axis.
  const double first = std::floor(lo / step + 1e-9);
  const double last = std::ceil(hi / step - 1e-9);
  axis.lo = first * step;
  axis.hi = last * step;
  // Ticks are multiplied out rather than summed, so errors don't build up, the outer ticks equal
  // lo and hi, and zero comes out exactly.
  for (double k = first; k <= last; k += 1.0) axis.ticks.push_back(k * step);
  return axis;
}

std::string tick_label(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string label = text;
  // Only a number whose digits are all zero consists of these characters alone: -0.04 at one
  // decimal prints as "-0.0" and becomes "0.0".
  if (label.find_first_not_of("-0.") == std::string::npos && label.front() == '-') label.erase(0, 1);
  return label;
}

// Works through the bytes from left to right; each turn consumes either one byte or a whole valid
// UTF-8 sequence, so the loop always ends. The double quote is escaped too, while the apostrophe
// is kept.
std::string xml_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        // Tab is the one control character kept. Line breaks become "?" as well, although XML
        // would allow them.
        default: text += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
      }
      ++i;
    } else if (const std::size_t n = utf8_length(bytes.substr(i)); n > 0) {
      text += bytes.substr(i, n);
      i += n;
    } else {
      // Latin-1: the byte is the code point (0x80 to 0xFF), two bytes in UTF-8;
      // the C1 controls 0x80 to 0x9F are not shown.
      if (c < 0xA0) {
        text += '?';
      } else {
        // 0xE9 becomes C3 A9: its top two bits go into the first byte, its low six into the
        // second.
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
      // Only one byte is skipped after a failed sequence, so a valid one starting at the next byte
      // is still recognised.
      ++i;
    }
  }
  return text;
}

std::string axis_label(std::string_view quantity, std::string_view units) {
  std::string label(quantity);
  if (!units.empty()) label += " (" + std::string(units) + ")";
  return label;
}

// Linear, and not limited to the area: a distance off the axis lands outside it. The axis must not
// be empty, which nice_axis ensures for equal ends. On an axis from 0 to 800 in the default area,
// 400 falls at 80 + 328 = 408.
double Frame::px(double distance) const { return area.left + (distance - x.lo) / (x.hi - x.lo) * area.width; }

// Subtracted from the bottom edge because SVG's y grows downwards. On an axis from 0 to 100 in the
// default area, 0 is at 442, 50 at 273 and 100 at 104.
double Frame::py(double height) const { return area.top + area.height - (height - y.lo) / (y.hi - y.lo) * area.height; }

std::size_t marker_step(std::size_t points) {
  // Division rounded up, so the number of markers never passes kMaxMarkers: 501 points give step 2
  // and 251 markers, 1001 give step 3 and 334.
  return points <= kMaxMarkers ? 1 : (points + kMaxMarkers - 1) / kMaxMarkers;
}

// Works in two passes: the data fix the distance axis first, since hill_span needs it to know
// where the curves are drawn, and only then can the curves widen the height range. `height` must
// be as long as `distance`, and the band's and faint points' lists must match likewise.
Frame frame_of(const Picture& picture) {
  double x_lo = std::min(0.0, picture.axmax);
  double x_hi = std::max(0.0, picture.axmax);
  double y_lo = std::min(0.0, picture.relief);
  double y_hi = std::max(0.0, picture.relief);
  for (std::size_t i = 0; i < picture.distance.size(); ++i) {
    // The running bound is the first argument on purpose: std::min and std::max return it when the
    // other is not a number, so such a value leaves the range alone.
    x_lo = std::min(x_lo, static_cast<double>(picture.distance[i]));
    x_hi = std::max(x_hi, static_cast<double>(picture.distance[i]));
    y_lo = std::min(y_lo, static_cast<double>(picture.height[i]));
    y_hi = std::max(y_hi, static_cast<double>(picture.height[i]));
  }
  for (std::size_t i = 0; i < picture.band.distance.size(); ++i) {
    x_lo = std::min(x_lo, picture.band.distance[i]);
    x_hi = std::max(x_hi, picture.band.distance[i]);
    y_lo = std::min(y_lo, picture.band.low[i]);
    y_hi = std::max(y_hi, picture.band.high[i]);
  }
  for (const FaintPoints& faint : picture.faint) {
    for (std::size_t i = 0; i < faint.distance.size(); ++i) {
      x_lo = std::min(x_lo, static_cast<double>(faint.distance[i]));
      x_hi = std::max(x_hi, static_cast<double>(faint.distance[i]));
      y_lo = std::min(y_lo, static_cast<double>(faint.height[i]));
      y_hi = std::max(y_hi, static_cast<double>(faint.height[i]));
    }
  }
  Frame frame;
  frame.x = nice_axis(x_lo, x_hi, 8);
  // Beyond AXMAX a hill falls below zero; show a little of that, the clip of
  // the plotting area cuts off the rest.
  const double reach = 0.15 * (y_hi - y_lo);
  // Kept apart from y_lo and y_hi, which set the limits below; widening those directly would let
  // each sample push the limit further.
  double curve_lo = y_lo, curve_hi = y_hi;
  for (const Curve& curve : picture.curves) {
    // Such a curve is still drawn, but whatever leaves the frame is clipped.
    if (!curve.frames) continue;
    const auto& q = curve.params;
    const auto [from, to] = hill_span(frame.x, q);
    if (!(from <= to)) continue;
    for (int i = 0; i <= kCurveSamples; ++i) {
      const double x = from + (to - from) * i / kCurveSamples;
      const double y = q[0] * hill_shape(x, q[1], q[2], q[3]);
      if (std::isfinite(y)) {
        // With data from 0 to 100 the reach is 15: a sample at -80 lowers the range only to -15,
        // and one at 130 raises it only to 115.
        curve_lo = std::min(curve_lo, std::max(y, y_lo - reach));
        curve_hi = std::max(curve_hi, std::min(y, y_hi + reach));
      }
    }
  }
  // The extra 12 percent is room above the highest point or curve; none is added below.
  frame.y = nice_axis(curve_lo, curve_hi + 0.12 * (curve_hi - curve_lo), 6);
  return frame;
}

// Must agree with the positions used in render_picture. One caption line without a panel gives 500
// + 6 + 17 = 523; its baseline is at 512.
double picture_height(const Picture& picture) {
  const double caption =
      picture.caption.empty() ? 0.0 : 6.0 + kCaptionLine * static_cast<double>(picture.caption.size());
  return kHeight + (picture.residuals.empty() ? 0.0 : kResidualPanel) + caption;
}

// `frame` should be the one the hills are drawn in, since the result is in its pixels. Both hills
// are evaluated at the same distances, and heights are not clamped or clipped first. Samples where
// neither hill is finite are passed over.
double largest_gap(const Frame& frame, const Curve& a, const Curve& b) {
  const auto [from_a, to_a] = hill_span(frame.x, a.params);
  const auto [from_b, to_b] = hill_span(frame.x, b.params);
  const double from = std::max(from_a, from_b), to = std::min(to_a, to_b);
  double gap = 0.0;
  if (!(from <= to)) return gap;
  for (int i = 0; i <= kCurveSamples; ++i) {
    const double x = from + (to - from) * i / kCurveSamples;
    const auto& p = a.params;
    const auto& q = b.params;
    const double ya = p[0] * hill_shape(x, p[1], p[2], p[3]);
    const double yb = q[0] * hill_shape(x, q[1], q[2], q[3]);
    // A height that is not a number is drawn as a gap: the hills differ there.
    if (std::isfinite(ya) != std::isfinite(yb)) return INFINITY;
    if (std::isfinite(ya)) gap = std::max(gap, std::abs(frame.py(ya) - frame.py(yb)));
  }
  return gap;
}

// The order of the calls is the painting order: background, axes, band and faint points, curves,
// and the measured points on top.
std::string render_picture(const Picture& picture) {
  const Frame frame = frame_of(picture);
  const bool panel = !picture.residuals.empty();
  const double axes_height = panel ? kHeight + kResidualPanel : kHeight;
  const double height = picture_height(picture);
  const Area& a = frame.area;
  // Trimmed and escaped once here, because the title is used twice: as the document's title and as
  // the visible heading.
  std::string title = xml_text(trim_right(picture.title));
  if (title.empty()) title = "tarnfit run";

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The size and the viewBox are the same, so one unit of every coordinate is one pixel at the
  // natural size.
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" + number(height) +
         "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  svg += "<title>" + title + "</title>\n";
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + number(a.left) + "\" y=\"" + number(a.top) + "\" width=\"" +
         number(a.width) + "\" height=\"" + number(a.height) + "\"/></clipPath></defs>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  text_element(svg, kLeft, 28, "class=\"title\" font-size=\"17\" font-weight=\"bold\"", title);
  // Two lines, at 48 and 67, are all that fit; a third at 86 would run into the legend at 90.
  for (std::size_t i = 0; i < std::min<std::size_t>(picture.notes.size(), 2); ++i) {
    note_line(svg, kLeft, 48 + 19 * static_cast<double>(i), picture.notes[i], "13");
  }
  axes(svg, frame, axes_height - 12, picture);
  svg += "<g class=\"caption\" fill=\"#333333\">\n";
  for (std::size_t i = 0; i < picture.caption.size(); ++i) {
    note_line(svg, kLeft, axes_height + 12 + kCaptionLine * static_cast<double>(i), picture.caption[i], "12");
  }
  svg += "</g>\n";

  band_and_faint_points(svg, frame, picture);
  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\">\n";
  // Later curves cover earlier ones. Class, stroke and dash are written unescaped and must be
  // plain attribute values.
  for (const Curve& curve : picture.curves) {
    svg += "<path class=\"" + curve.css_class + "\" stroke=\"" + curve.stroke + "\" stroke-width=\"" +
           number_short(curve.width) + "\"" + (curve.dash.empty() ? "" : " stroke-dasharray=\"" + curve.dash + "\"") +
           " d=\"" + curve_path(frame, curve.params) + "\"/>\n";
  }
  svg += "</g>\n";
  // The points lie inside the frame; unclipped, those on its edge show whole.
  std::vector<double> heights(picture.height.begin(), picture.height.end());
  // The heights are copied to double because markers takes doubles, the type of the residuals.
  markers(svg, frame, picture.distance, heights, "points", marker_radius(picture.distance.size()));
  if (panel) residual_panel(svg, picture, frame);
  legend(svg, picture);
  svg += "</svg>\n";
  return svg;
}

namespace {

// The picture's distance and height are spans, so `profile` must outlive it; both callers use it
// up within one expression. No residuals are set, so a run's picture has no lower panel.
Picture run_picture(const Profile& profile, const FinalReport& report, std::string_view units) {
  Picture picture;
  picture.x_label = axis_label("distance from the hill centre", units);
  picture.y_label = axis_label("height", units);
  picture.title = profile.title;
  picture.notes = {
      {"misfit", {{"misfit (FUNCTION VALUE) " + report.function_value + "   \xC2\xB7   " + report.message}}},
      {"parameters", {}}};
  // Refers into picture.notes, which must not be replaced or grown while the spans are added.
  auto& spans = picture.notes[1].spans;
  // Indices 2 and 3 are EXPO and SCALE, in the order of Curve::params. RELIEF and AXMAX, at 0 and
  // 1, are shown as held below and get no limit mark.
  for (const std::size_t k : {std::size_t{2}, std::size_t{3}}) {
    const std::string text = std::string(k == 2 ? "EXPO " : "SCALE ") + report.param_fields[k];
    if (report.at_lower[k] || report.at_upper[k]) {
      // If both flags are set, the lower limit is the one named.
      spans.push_back({text + (report.at_lower[k] ? " (at its lower limit)" : " (at its upper limit)"), true});
    } else {
      spans.push_back({text});
    }
    spans.push_back({"   "});
  }
  spans.push_back({"(RELIEF " + report.param_fields[0] + " and AXMAX " + report.param_fields[1] + " held)"});
  picture.distance = profile.distance;
  picture.height = profile.height;
  picture.relief = report.params[0];
  picture.axmax = report.params[1];
  // The start hill does not frame the axis, so a poor start can't squeeze the fitted hill; its
  // legend width comes from the label.
  Curve start{"start-hill", "hill of the start values (EXPO 2, SCALE = AXMAX)",          "#555555", 1.5,
              "6 4",        {report.params[0], report.params[1], 2.0, report.params[1]}, false,     0.0};
  Curve fitted{"fitted-hill", "fitted hill", "#1f5fbf", 2.0, "", report.params, true, 124.0};
  // The fitted hill comes last, so it is painted over the start hill and listed first in the
  // legend.
  picture.curves = {start, fitted};
  double squares = 0.0;
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    const auto& q = report.params;
    const double off = model::height_residual(profile.distance[i], profile.height[i], {q[0], q[1], q[2], q[3]});
    // Summed squares for the RMSE: residuals of 3 and 4 give 25, and the root of 25 / 2 is shown
    // as 3.5.
    squares += off * off;
  }
  const std::size_t n = profile.distance.size();
  std::string points = std::to_string(n) + (n == 1 ? " point" : " points");
  // Without points there is no mean to take, so the caption is just "0 points".
  if (n > 0) points += "   \xC2\xB7   RMSE " + significant_text(std::sqrt(squares / static_cast<double>(n)), 2);
  if (n > 0 && !units.empty()) points += " " + std::string(units);
  picture.caption = {{"fit", {{points}}}};
  return picture;
}

}  // namespace

Frame frame_for(const Profile& profile, const FinalReport& report) {
  // Empty units are enough here: they change only the labels, never the axes, so this frame
  // matches the one render_svg draws in.
  return frame_of(run_picture(profile, report, {}));
}

std::string render_svg(const Profile& profile, const FinalReport& report, std::string_view units) {
  return render_picture(run_picture(profile, report, units));
}

}  // namespace tarnfit::plot
