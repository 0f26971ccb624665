#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnfit::plot {
namespace {

constexpr int kCurveSamples = 480;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string trim_right(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0.
std::size_t utf8_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (c & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return (code < minimum || code > 0x10FFFF || surrogate) ? 0 : length;
}

// A path through the samples; a sample that is not finite breaks the line.
std::string curve_path(const Frame& frame, double relief, double axmax, double expo, double scale) {
  std::string path;
  bool open = false;
  for (int i = 0; i <= kCurveSamples; ++i) {
    const double x = frame.x.lo + (frame.x.hi - frame.x.lo) * i / kCurveSamples;
    const double y = relief * hill_shape(x, axmax, expo, scale);
    if (!std::isfinite(y)) {
      open = false;
      continue;
    }
    // Far outside the frame the line is clipped anyway; keep the numbers sane.
    const double span = frame.y.hi - frame.y.lo;
    const double py = frame.py(std::clamp(y, frame.y.lo - span, frame.y.hi + span));
    path += open ? " L" : (path.empty() ? "M" : " M");
    path += number(frame.px(x)) + " " + number(py);
    open = true;
  }
  return path;
}

void text_element(std::string& svg, double x, double y, const char* attributes, const std::string& text) {
  svg += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" + text + "</text>\n";
}

void axes(std::string& svg, const Frame& frame) {
  const double bottom = kTop + kPlotHeight;
  svg += "<g class=\"grid\" stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
  for (double t : frame.x.ticks) {
    svg += "<line x1=\"" + number(frame.px(t)) + "\" y1=\"" + number(kTop) + "\" x2=\"" + number(frame.px(t)) +
           "\" y2=\"" + number(bottom) + "\"/>\n";
  }
  for (double t : frame.y.ticks) {
    svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(frame.py(t)) + "\" x2=\"" + number(kLeft + kPlotWidth) +
           "\" y2=\"" + number(frame.py(t)) + "\"/>\n";
  }
  svg += "</g>\n";
  if (frame.y.lo < 0.0 && frame.y.hi > 0.0) {
    svg += "<line class=\"zero\" x1=\"" + number(kLeft) + "\" y1=\"" + number(frame.py(0.0)) + "\" x2=\"" +
           number(kLeft + kPlotWidth) + "\" y2=\"" + number(frame.py(0.0)) + "\" stroke=\"#999999\"/>\n";
  }
  svg += "<g class=\"axes\" stroke=\"#000000\" stroke-width=\"1\" fill=\"none\">\n";
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" + number(kPlotWidth) + "\" height=\"" +
         number(kPlotHeight) + "\"/>\n";
  for (double t : frame.x.ticks) {
    svg += "<line x1=\"" + number(frame.px(t)) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(frame.px(t)) +
           "\" y2=\"" + number(bottom + 5) + "\"/>\n";
  }
  for (double t : frame.y.ticks) {
    svg += "<line x1=\"" + number(kLeft - 5) + "\" y1=\"" + number(frame.py(t)) + "\" x2=\"" + number(kLeft) +
           "\" y2=\"" + number(frame.py(t)) + "\"/>\n";
  }
  svg += "</g>\n<g class=\"tick-labels\" font-size=\"12\">\n";
  for (double t : frame.x.ticks) {
    text_element(svg, frame.px(t), bottom + 19, "text-anchor=\"middle\"", tick_label(t, frame.x.decimals));
  }
  for (double t : frame.y.ticks) {
    text_element(svg, kLeft - 8, frame.py(t) + 4, "text-anchor=\"end\"", tick_label(t, frame.y.decimals));
  }
  svg += "</g>\n";
  text_element(svg, kLeft + kPlotWidth / 2, kHeight - 12,
               "class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\"", "distance from the hill centre");
  svg += "<text class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" transform=\"translate(18 " +
         number(kTop + kPlotHeight / 2) + ") rotate(-90)\">height</text>\n";
}

// One row above the plotting area, so that it never hides a point.
void legend(std::string& svg) {
  const double y = kTop - 14;
  double x = kLeft;
  svg += "<g class=\"legend\" font-size=\"12\">\n";
  svg += "<circle cx=\"" + number(x + 6) + "\" cy=\"" + number(y - 4) +
         "\" r=\"3.5\" fill=\"#ffffff\" stroke=\"#b22222\" stroke-width=\"1.5\"/>\n";
  text_element(svg, x + 16, y, "", "measured points");
  x += 140;
  svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(y - 4) + "\" x2=\"" + number(x + 26) + "\" y2=\"" +
         number(y - 4) + "\" stroke=\"#1f5fbf\" stroke-width=\"2\"/>\n";
  text_element(svg, x + 32, y, "", "fitted hill");
  x += 124;
  svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(y - 4) + "\" x2=\"" + number(x + 26) + "\" y2=\"" +
         number(y - 4) + "\" stroke=\"#555555\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
  text_element(svg, x + 32, y, "", "hill of the start values (EXPO 2, SCALE = AXMAX)");
  svg += "</g>\n";
}

}  // namespace

double hill_shape(double x, double axmax, double expo, double scale) {
  return (1.0 - std::pow(x / axmax, expo)) / (1.0 + std::pow(x / scale, expo));
}

Axis nice_axis(double lo, double hi, int target) {
  if (!(hi > lo)) {
    const double widen = lo == 0.0 ? 1.0 : std::abs(lo) * 0.1;
    lo -= widen;
    hi += widen;
  }
  const double raw = (hi - lo) / std::max(target, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw * (1.0 - 1e-9)) {
      step = factor * power;
      break;
    }
  }
  Axis axis;
  axis.step = step;
  axis.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  const double first = std::floor(lo / step + 1e-9);
  const double last = std::ceil(hi / step - 1e-9);
  axis.lo = first * step;
  axis.hi = last * step;
  for (double k = first; k <= last; k += 1.0) axis.ticks.push_back(k * step);
  return axis;
}

std::string tick_label(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string label = text;
  if (label.find_first_not_of("-0.") == std::string::npos && label.front() == '-') label.erase(0, 1);
  return label;
}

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
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
      ++i;
    }
  }
  return text;
}

double Frame::px(double distance) const { return kLeft + (distance - x.lo) / (x.hi - x.lo) * kPlotWidth; }

double Frame::py(double height) const { return kTop + kPlotHeight - (height - y.lo) / (y.hi - y.lo) * kPlotHeight; }

Frame frame_for(const Profile& profile, const FinalReport& report) {
  const double relief = report.params[0];
  const double axmax = report.params[1];
  double x_lo = std::min(0.0, axmax);
  double x_hi = std::max(0.0, axmax);
  double y_lo = std::min(0.0, relief);
  double y_hi = std::max(0.0, relief);
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    x_lo = std::min(x_lo, static_cast<double>(profile.distance[i]));
    x_hi = std::max(x_hi, static_cast<double>(profile.distance[i]));
    y_lo = std::min(y_lo, static_cast<double>(profile.height[i]));
    y_hi = std::max(y_hi, static_cast<double>(profile.height[i]));
  }
  Frame frame;
  frame.x = nice_axis(x_lo, x_hi, 8);
  // Beyond AXMAX the fitted hill falls below zero; show a little of that, the
  // clip of the plotting area cuts off the rest.
  const double reach = 0.15 * (y_hi - y_lo);
  for (int i = 0; i <= kCurveSamples; ++i) {
    const double x = frame.x.lo + (frame.x.hi - frame.x.lo) * i / kCurveSamples;
    const double y = relief * hill_shape(x, axmax, report.params[2], report.params[3]);
    if (std::isfinite(y)) {
      y_lo = std::min(y_lo, std::max(y, y_lo - reach));
      y_hi = std::max(y_hi, std::min(y, y_hi + reach));
    }
  }
  frame.y = nice_axis(y_lo, y_hi + 0.12 * (y_hi - y_lo), 6);
  return frame;
}

std::string render_svg(const Profile& profile, const FinalReport& report) {
  const Frame frame = frame_for(profile, report);
  const double relief = report.params[0];
  const double axmax = report.params[1];
  std::string title = xml_text(trim_right(profile.title));
  if (title.empty()) title = "tarnfit run";

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" + number(kHeight) +
         "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  svg += "<title>" + title + "</title>\n";
  svg += "<defs><clipPath id=\"plot-area\"><rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" +
         number(kPlotWidth) + "\" height=\"" + number(kPlotHeight) + "\"/></clipPath></defs>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  text_element(svg, kLeft, 28, "class=\"title\" font-size=\"17\" font-weight=\"bold\"", title);
  text_element(
      svg, kLeft, 48, "class=\"misfit\" font-size=\"13\"",
      "misfit (FUNCTION VALUE) " + xml_text(report.function_value) + "   \xC2\xB7   " + xml_text(report.message));
  text_element(svg, kLeft, 67, "class=\"parameters\" font-size=\"13\"",
               "EXPO " + xml_text(report.param_fields[2]) + "   SCALE " + xml_text(report.param_fields[3]) +
                   "   (RELIEF " + xml_text(report.param_fields[0]) + " and AXMAX " + xml_text(report.param_fields[1]) +
                   " held)");
  axes(svg, frame);

  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\">\n";
  svg += "<path class=\"start-hill\" stroke=\"#555555\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\" d=\"" +
         curve_path(frame, relief, axmax, 2.0, axmax) + "\"/>\n";
  svg += "<path class=\"fitted-hill\" stroke=\"#1f5fbf\" stroke-width=\"2\" d=\"" +
         curve_path(frame, relief, axmax, report.params[2], report.params[3]) + "\"/>\n";
  svg += "</g>\n";
  // The points lie inside the frame; unclipped, those on its edge show whole.
  const char* radius = profile.distance.size() > 60 ? "2.2" : "3.5";
  svg += "<g class=\"points\" fill=\"#ffffff\" fill-opacity=\"0.6\" stroke=\"#b22222\" stroke-width=\"1.5\">\n";
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    svg += "<circle cx=\"" + number(frame.px(profile.distance[i])) + "\" cy=\"" + number(frame.py(profile.height[i])) +
           "\" r=\"" + radius + "\"/>\n";
  }
  svg += "</g>\n";
  legend(svg);
  svg += "</svg>\n";
  return svg;
}

}  // namespace tarnfit::plot
