/*
 * Writes a batch's results as one HTML page with its style, script and drawings inline.
 * report_entry reduces a profile and its row to the numbers, class, flags and small drawing that
 * the page needs, so the points themselves need not be kept. report_html then goes over the
 * entries several times: for the legend's counts, the scatter plot and histograms, the tables of
 * hills and profiles, and the grid of small pictures. The class from fit_class ties these
 * together, choosing the colour of a mark and the CSS class of a table row. Text from the data is
 * escaped before it enters the markup, mostly by the function that builds the cell.
 */
#include "batch/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "batch/output.h"
#include "batch/picture.h"
#include "plot/rounding.h"
#include "plot/svg.h"

namespace tarnfit::batch {
namespace {

using plot::xml_text;

// The name is put into the page without escaping, so it must hold no markup characters.
struct ClassStyle {
  const char* name;  // as the legend and the table say it
  const char* colour;
};

// Colour-blind-safe colours (Okabe and Ito), one a class.
constexpr std::array<ClassStyle, 5> kClasses = {{
    {"no flags", "#0072B2"},
    {"flagged", "#999999"},
    {"a parameter at its limit", "#D55E00"},
    {"search not converged", "#CC79A7"},
    {"no refined fit", "#000000"},
}};

// The value of FitClass is the index, so the rows of kClasses must keep the order of its values.
// The same number makes the CSS classes "c0" to "c4" of the table rows; a new class needs a row
// here and perhaps a rule in kStyle.
const ClassStyle& style_of(FitClass fit) { return kClasses[static_cast<std::size_t>(fit)]; }

// Rounds to a whole number. snprintf keeps within the buffer, so a very long number would be cut
// and not overrun it.
std::string integer(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// --------------------------------------------------------------- scatter

constexpr double kPlotWidth = 560, kPlotHeight = 380, kMarginLeft = 64, kMarginBottom = 48, kMarginTop = 16;

// Maps a value to 0 at 10^lo and to `length` at 10^hi. With lo -2, hi 0 and a length of 560, the
// value 0.1 lands at 280. The value must be above zero and hi above lo.
struct LogAxis {
  double lo, hi;  // powers of ten
  double at(double value, double length) const { return (std::log10(value) - lo) / (hi - lo) * length; }
};

// Widens the range of the fitted ratios to whole decades: 0.03 to 0.4 have logarithms of about
// -1.52 and -0.40, giving lo -2 and hi 0.
LogAxis ratio_axis(const Report& report) {
  double lo = INFINITY, hi = -INFINITY;
  for (const ReportEntry& e : report.profiles) {
    // Written as a negated comparison so that a ratio that is not a number is passed over as well.
    if (!e.fitted || !(e.scale / e.axmax > 0)) continue;
    lo = std::min(lo, std::log10(e.scale / e.axmax));
    hi = std::max(hi, std::log10(e.scale / e.axmax));
  }
  // Still the starting infinities when no fit had a usable ratio; the axis then runs from 0.1 to
  // 10.
  if (!(lo <= hi)) return {-1.0, 1.0};
  // Ratios that all equal one power of ten would give equal ends and a division by zero in
  // LogAxis::at, so the axis spans at least one decade.
  return {std::floor(lo), std::max(std::ceil(hi), std::floor(lo) + 1)};
}

// The bars of a fit's 95% intervals: EXPO's upright, SCALE/AXMAX's across,
// each cut at the edges of the plot.
template <class ToX, class ToY>
std::string interval_bars(const ReportEntry& e, double cx, double cy, const ToX& px, const ToY& py, const LogAxis& x) {
  // Both bars share one path. Where neither can be drawn, no element is written.
  std::string path;
  if (e.expo_ci) {
    // y grows downwards in SVG, so the high end of the interval is the smaller coordinate. An
    // interval wholly outside the plot ends with top not above bottom and is left out.
    const double top = std::max(py(e.expo_ci->high), kMarginTop);
    const double bottom = std::min(py(e.expo_ci->low), kMarginTop + kPlotHeight);
    if (top < bottom) path += "M" + one_decimal(cx) + " " + one_decimal(bottom) + "V" + one_decimal(top);
  }
  if (e.scale_ci) {
    // The ends are cut as ratios, before the logarithm is taken: a low end at or below zero
    // becomes the left edge instead of a logarithm that does not exist.
    const double low = std::max(e.scale_ci->low / e.axmax, std::pow(10.0, x.lo));
    const double high = std::min(e.scale_ci->high / e.axmax, std::pow(10.0, x.hi));
    if (low < high) path += "M" + one_decimal(px(low)) + " " + one_decimal(cy) + "H" + one_decimal(px(high));
  }
  return path.empty() ? std::string() : "<path class=\"ci\" d=\"" + path + "\"/>";
}

// Draws the frame and grid first and the marks last, so that the marks lie on top. An entry
// appears here if it was fitted, whatever its class.
std::string scatter(const Report& report) {
  const LogAxis x = ratio_axis(report);
  double expo_hi = 0.0;
  for (const ReportEntry& e : report.profiles) {
    if (e.fitted) expo_hi = std::max(expo_hi, e.expo);
  }
  // The axis starts at zero and reaches at least 1, which leaves it a usable span even with no
  // fits.
  const plot::Axis y = plot::nice_axis(0.0, std::max(expo_hi, 1.0), 6);
  const double width = kMarginLeft + kPlotWidth + 16, height = kMarginTop + kPlotHeight + kMarginBottom;
  const auto px = [&](double ratio) { return kMarginLeft + x.at(ratio, kPlotWidth); };
  // Subtracted from the bottom edge because SVG counts y downwards: y.lo falls at 396 and y.hi at
  // 16.
  const auto py = [&](double expo) { return kMarginTop + kPlotHeight - (expo - y.lo) / (y.hi - y.lo) * kPlotHeight; };
  std::string svg = "<svg class=\"scatter\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + integer(width) +
                    " " + integer(height) + "\" width=\"" + integer(width) + "\" height=\"" + integer(height) +
                    "\" role=\"img\" aria-label=\"EXPO against SCALE/AXMAX\">\n";
  svg += "<rect x=\"" + integer(kMarginLeft) + "\" y=\"" + integer(kMarginTop) + "\" width=\"" + integer(kPlotWidth) +
         "\" height=\"" + integer(kPlotHeight) + "\" fill=\"none\" stroke=\"#000\"/>\n";
  // Lines at 1, 2 and 5 times each power of ten; numbers at the powers, and at
  // 2 and 5 too where the axis spans few decades.
  const bool labels_between = x.hi - x.lo <= 2.0;
  // With lo -2 and hi 0 this gives lines at 0.01, 0.02, 0.05, 0.1, 0.2, 0.5 and 1; two decades
  // still get numbers at each of them.
  for (double k = x.lo; k <= x.hi; k += 1.0) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      const double ratio = factor * std::pow(10.0, k);
      // At the last power of ten, 2 and 5 times it lie beyond the axis. The small allowance keeps
      // the end line itself from being lost to rounding.
      if (std::log10(ratio) > x.hi + 1e-9) break;
      const double at = px(ratio);
      svg += "<line x1=\"" + one_decimal(at) + "\" y1=\"" + integer(kMarginTop) + "\" x2=\"" + one_decimal(at) +
             "\" y2=\"" + integer(kMarginTop + kPlotHeight) + "\" stroke=\"#e4e4e4\"/>\n";
      if (factor == 1.0 || labels_between) {
        svg += "<text x=\"" + one_decimal(at) + "\" y=\"" + integer(kMarginTop + kPlotHeight + 18) +
               "\" text-anchor=\"middle\">" + plot::significant_text(ratio, 1) + "</text>\n";
      }
    }
  }
  for (const double t : y.ticks) {
    svg += "<line x1=\"" + integer(kMarginLeft) + "\" y1=\"" + one_decimal(py(t)) + "\" x2=\"" +
           integer(kMarginLeft + kPlotWidth) + "\" y2=\"" + one_decimal(py(t)) + "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text x=\"" + integer(kMarginLeft - 6) + "\" y=\"" + one_decimal(py(t) + 4) + "\" text-anchor=\"end\">" +
           plot::tick_label(t, y.decimals) + "</text>\n";
  }
  svg += "<text x=\"" + integer(kMarginLeft + kPlotWidth / 2) + "\" y=\"" + integer(height - 8) +
         "\" text-anchor=\"middle\">SCALE / AXMAX (logarithmic)</text>\n";
  svg += "<text transform=\"translate(16 " + integer(kMarginTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">EXPO</text>\n";
  // Many fits: smaller, see-through marks, so that where they crowd shows.
  const bool crowded = report.profiles.size() > 500;
  svg +=
      crowded ? "<g stroke-width=\"0.6\" stroke-opacity=\"0.35\" fill-opacity=\"0.5\">\n" : "<g stroke-width=\"1\">\n";
  const std::string radius = crowded ? "1.6" : "2.5";
  for (const ReportEntry& e : report.profiles) {
    const double ratio = e.scale / e.axmax;
    // The same test as in ratio_axis, so each mark drawn was counted in the range and has a
    // logarithm.
    if (!e.fitted || !(ratio > 0)) continue;
    const char* colour = style_of(e.fit).colour;
    const double cx = px(ratio), cy = py(e.expo);
    // The group carries the colour for bars and circle outline alike, and its title element lets a
    // browser show the profile's name on hovering.
    svg += "<g stroke=\"" + std::string(colour) + "\"><title>" + xml_text(e.profile) + "</title>";
    svg += interval_bars(e, cx, cy, px, py, x);
    svg += "<circle cx=\"" + one_decimal(cx) + "\" cy=\"" + one_decimal(cy) + "\" r=\"" + radius + "\" fill=\"" +
           colour + "\"/></g>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

// ------------------------------------------------------------ histograms

std::string histogram(const std::vector<double>& values, const std::string& label, bool logarithmic) {
  // The drawing area is 360 by 200 and the bins are 15 wide; each bar is drawn 14 wide to leave a
  // gap. The label enters the markup as given, so callers pass text that needs no escaping.
  constexpr double kW = 360, kH = 200, kLeft = 44, kBottom = 40, kTop = 10;
  constexpr int kBins = 24;
  std::vector<double> v;
  for (const double value : values) {
    // Values that are not finite are dropped, and on a logarithmic axis those at or below zero
    // too. From here on v, lo and hi hold logarithms in that case.
    if (std::isfinite(value) && (!logarithmic || value > 0)) v.push_back(logarithmic ? std::log10(value) : value);
  }
  std::string svg = "<svg class=\"histogram\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    integer(kLeft + kW + 12) + " " + integer(kTop + kH + kBottom) + "\" width=\"" +
                    integer(kLeft + kW + 12) + "\" height=\"" + integer(kTop + kH + kBottom) + "\" role=\"img\"" +
                    " aria-label=\"histogram of " + label + "\">\n";
  const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
  // With no values the axis runs from 0 to 1. When the values are equal, say all 2.0, the small
  // addition keeps the range from being zero, and they fall into the first bin.
  const double lo = v.empty() ? 0.0 : *lo_it, hi = v.empty() ? 1.0 : std::max(*hi_it, *lo_it + 1e-9);
  std::array<long, kBins> counts{};
  for (const double value : v) {
    // The largest value works out at 24, one past the last bin, and is put into bin 23. From 1 to
    // 4, a value of 2.5 gives 0.5 × 24 = 12.
    counts[std::min<std::size_t>(kBins - 1, static_cast<std::size_t>((value - lo) / (hi - lo) * kBins))] += 1;
  }
  // At least 1, so that the count axis has a height to divide by when there are no values.
  const long most = std::max<long>(1, *std::max_element(counts.begin(), counts.end()));
  const plot::Axis count_axis = plot::nice_axis(0.0, static_cast<double>(most), 4);
  const auto py = [&](double c) { return kTop + kH - c / count_axis.hi * kH; };
  for (std::size_t b = 0; b < counts.size(); ++b) {
    if (counts[b] == 0) continue;
    const double count = static_cast<double>(counts[b]);
    svg += "<rect x=\"" + one_decimal(kLeft + static_cast<double>(b) * kW / kBins) + "\" y=\"" +
           one_decimal(py(count)) + "\" width=\"" + one_decimal(kW / kBins - 1) + "\" height=\"" +
           one_decimal(kTop + kH - py(count)) + "\" fill=\"#0072B2\"><title>" + std::to_string(counts[b]) +
           "</title></rect>\n";
  }
  svg += "<path d=\"M" + integer(kLeft) + " " + integer(kTop) + "V" + integer(kTop + kH) + "H" + integer(kLeft + kW) +
         "\" fill=\"none\" stroke=\"#000\"/>\n";
  for (const double t : count_axis.ticks) {
    svg += "<text x=\"" + integer(kLeft - 5) + "\" y=\"" + one_decimal(py(t) + 4) + "\" text-anchor=\"end\">" +
           plot::tick_label(t, count_axis.decimals) + "</text>\n";
  }
  for (int k = 0; k <= 4; ++k) {
    // Five evenly spaced labels. On a logarithmic axis they are even in the logarithm and turned
    // back into plain values for the text.
    const double value = lo + (hi - lo) * k / 4;
    svg += "<text x=\"" + one_decimal(kLeft + kW * k / 4) + "\" y=\"" + integer(kTop + kH + 16) +
           "\" text-anchor=\"middle\">" + plot::significant_text(logarithmic ? std::pow(10.0, value) : value, 3) +
           "</text>\n";
  }
  svg += "<text x=\"" + integer(kLeft + kW / 2) + "\" y=\"" + integer(kTop + kH + 34) + "\" text-anchor=\"middle\">" +
         label + (logarithmic ? " (logarithmic)" : "") + "</text>\n</svg>\n";
  return svg;
}

// ---------------------------------------------------------------- tables

std::string cell(const std::string& text, const std::string& sort_value = {}) {
  // `text` is taken as markup and is not escaped here, which lets callers pass links; they must
  // escape what comes from the data. data-v holds a plain value beside a text made for reading.
  return sort_value.empty() ? "<td>" + text + "</td>" : "<td data-v=\"" + sort_value + "\">" + text + "</td>";
}

// The units must already be escaped; report_html does that once for the whole page. data-v gets
// the bare number, since the text may carry an uncertainty and units.
std::string number_cell(double value, const std::optional<double>& error, const std::string& units) {
  std::string text = plot::with_uncertainty(value, error);
  if (!units.empty()) text += " " + units;
  return cell(text, number_text(value));
}

// Escapes each flag's words, because a flag's reason is passed through as it came.
std::string flags_text(const std::vector<std::string>& flags) {
  std::string text;
  for (const std::string& words : flag_words(flags)) text += (text.empty() ? "" : "; ") + xml_text(words);
  return text;
}

// The cells must follow the order of the headings that report_html writes for the profiles' table.
std::string profile_row(const ReportEntry& e, const std::string& units) {
  std::string name = xml_text(e.profile);
  if (!e.link.empty()) name = "<a href=\"" + xml_text(e.link) + "\">" + name + "</a>";
  std::string row = "<tr class=\"c" + std::to_string(static_cast<int>(e.fit)) + "\">" + cell(name) +
                    cell(xml_text(e.hill)) + cell(std::to_string(e.points));
  if (e.fitted) {
    row += number_cell(e.expo, e.expo_se, "") + number_cell(e.scale, e.scale_se, units) +
           cell(plot::significant_text(e.scale / e.axmax, 3), number_text(e.scale / e.axmax)) +
           cell(plot::compact_text(e.misfit, 3), number_text(e.misfit)) +
           cell(plot::compact_text(e.rmse, 2), number_text(e.rmse));
  } else {
    // Five empty cells for EXPO, SCALE, SCALE/AXMAX, misfit and RMSE, so that the flags stay under
    // their heading. A column added above needs one here too.
    row += "<td></td><td></td><td></td><td></td><td></td>";
  }
  return row + cell(flags_text(e.flags)) + "</tr>\n";
}

// Both coordinates must be finite, the same condition as in place_caption.
bool has_centre(const HillPlace& place) { return std::isfinite(place.x) && std::isfinite(place.y); }

// The centres' column: shown where a hill has a centre, its heading naming
// the reference system that all the centres share.
struct CentreColumn {
  bool shown = false;
  std::optional<std::string> crs;  // the one of every centre
};

// Goes through the hills that have a centre, takes the first one's reference system and checks the
// others against it. Hills without a centre have no say.
CentreColumn centre_column(const std::vector<HillEntry>& hills) {
  CentreColumn column;
  bool same = true;
  for (const HillEntry& h : hills) {
    if (!has_centre(h.place)) continue;
    if (!column.shown) column.crs = h.place.crs;
    same = same && column.crs == h.place.crs;
    column.shown = true;
  }
  // If the systems differ, or the shared one is empty, the heading names none. With two different
  // systems, centre_cell then writes each one beside its own coordinates.
  if (!same || (column.crs && column.crs->empty())) column.crs.reset();
  return column;
}

std::string centre_heading(const CentreColumn& column) {
  // Heading and cells both disappear when no hill has a centre. They must use the same test, or
  // the rows would have more cells than the heading.
  if (!column.shown) return {};
  return "<th>centre x, y" + (column.crs ? " (" + xml_text(*column.crs) + ")" : std::string()) + "</th>";
}

// "512345.5, 4321000 (EPSG:32633)", as the summary writes the numbers; the
// reference system left to the heading where it names it.
std::string centre_cell(const HillPlace& place, const CentreColumn& column) {
  if (!column.shown) return {};
  // A hill without a centre still needs its cell once the column is shown.
  if (!has_centre(place)) return "<td></td>";
  std::string text = number_text(place.x) + ", " + number_text(place.y);
  if (!column.crs && !place.crs.empty()) text += " (" + place.crs + ")";
  return cell(xml_text(text));
}

// Shows the fit of the hill's mean profile first, then how the fits of its azimuths spread. The
// row's class comes from the mean's fit.
std::string hill_row(const HillEntry& h, const std::string& units, const CentreColumn& centres) {
  std::string name = xml_text(h.hill);
  if (!h.link.empty()) name = "<a href=\"" + xml_text(h.link) + "\">" + name + "</a>";
  const ReportEntry& m = h.mean;
  std::string row =
      "<tr class=\"c" + std::to_string(static_cast<int>(m.fit)) + "\">" + cell(name) + cell(std::to_string(h.azimuths));
  if (m.fitted) {
    row += number_cell(m.expo, m.expo_se, "") + number_cell(m.scale, m.scale_se, units);
  } else {
    row += "<td></td><td></td>";
  }
  // q holds the lower quartile, the median and the upper quartile, in that order; the text reads
  // like "2.1 (1.8 to 2.4)" and data-v takes the median.
  const auto spread = [](const std::array<double, 3>& q) {
    return cell(plot::significant_text(q[1], 3) + " (" + plot::significant_text(q[0], 3) + " to " +
                    plot::significant_text(q[2], 3) + ")",
                number_text(q[1]));
  };
  row += spread(h.expo) + spread(h.scale_ratio) + cell(flags_text(m.flags));
  return row + centre_cell(h.place, centres) + "</tr>\n";
}

// Several rules depend on names made in the code: c2 to c4 are numbers of FitClass, and p and h
// are the paths of thumbnail. The round line cap on p is what makes its zero-length strokes
// visible as dots.
constexpr const char* kStyle = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 1.5em; color: #111; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
svg text { font-size: 12px; font-family: "DejaVu Sans", Arial, sans-serif; }
.figures { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
.legend span { display: inline-block; margin-right: 1.2em; }
.legend i { display: inline-block; width: 0.8em; height: 0.8em; margin-right: 0.3em; border-radius: 50%; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: right; }
td:first-child, td:nth-child(2), th:first-child { text-align: left; }
.hills td { white-space: nowrap; }
th { cursor: pointer; background: #f2f2f2; position: sticky; top: 0; }
th[data-dir="asc"]::after { content: " \25B2"; } th[data-dir="desc"]::after { content: " \25BC"; }
.c2 td:first-child, .c3 td:first-child, .c4 td:first-child { border-left: 4px solid #D55E00; }
.multiples { display: flex; flex-wrap: wrap; gap: 4px; }
.multiples a { display: block; width: 124px; font-size: 10px; color: #333; text-decoration: none;
  content-visibility: auto; contain-intrinsic-size: 124px 90px; overflow: hidden; white-space: nowrap; }
.multiples svg { display: block; border: 1px solid #ccc; background: #fff; }
.multiples .p { stroke: #b22222; stroke-width: 2.4; stroke-linecap: round; fill: none; }
.multiples .h { stroke: #1f5fbf; stroke-width: 1.5; fill: none; }
)";

// Sorts a table by the column whose heading is clicked, by its cells'
// data-v (numbers) or text; again the other way round.
constexpr const char* kScript = R"(//<![CDATA[
document.querySelectorAll("table.sortable th").forEach(function (th, column) {
  th.addEventListener("click", function () {
    var body = th.closest("table").tBodies[0];
    var up = th.getAttribute("data-dir") !== "asc";
    th.closest("tr").querySelectorAll("th").forEach(function (other) { other.removeAttribute("data-dir"); });
    th.setAttribute("data-dir", up ? "asc" : "desc");
    var key = function (row) {
      var c = row.cells[column], v = c.hasAttribute("data-v") ? c.getAttribute("data-v") : c.textContent;
      var n = parseFloat(v);
      return isNaN(n) ? v : n;
    };
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a), y = key(b);
      var order = typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y));
      return up ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
//]]>)";

}  // namespace

// Gives a row one class though it may have several flags, so the order of the tests is a ranking:
// failure, then a search that did not converge, then a parameter at its limit, then other flags. A
// row with both search_not_converged and expo_at_limit is not_converged.
FitClass fit_class(const ProfileResult& row) {
  if (!row.searched || !row.refined.ok) return FitClass::failed;
  // Compares the beginning of a flag, so one that carries a reason after a colon is found too.
  const auto has = [&](std::string_view part) {
    return std::any_of(row.flags.begin(), row.flags.end(), [&](const std::string& f) { return f.starts_with(part); });
  };
  // An error flag makes the row failed even when the refinement itself succeeded.
  if (has("error")) return FitClass::failed;
  if (has("search_not_converged")) return FitClass::not_converged;
  if (std::any_of(row.flags.begin(), row.flags.end(), [](const std::string& f) { return f.ends_with("_at_limit"); })) {
    return FitClass::at_limit;
  }
  return row.flags.empty() ? FitClass::clean : FitClass::flagged;
}

// Returns just the paths; report_html puts the svg element of kThumbWidth by kThumbHeight around
// them. The range starts from zero and the fit's AXMAX and RELIEF, the row's own where there is no
// refinement, and grows to take in the points.
std::string thumbnail(std::span<const float> distance, std::span<const float> height, const ProfileResult& row) {
  const auto& r = row.refined;
  double x_hi = r.ok ? r.params.axmax : static_cast<double>(row.axmax);
  double y_lo = 0.0, y_hi = r.ok ? r.params.relief : static_cast<double>(row.relief);
  double x_lo = 0.0;
  for (std::size_t i = 0; i < distance.size(); ++i) {
    x_lo = std::min(x_lo, static_cast<double>(distance[i]));
    x_hi = std::max(x_hi, static_cast<double>(distance[i]));
    y_lo = std::min(y_lo, static_cast<double>(height[i]));
    y_hi = std::max(y_hi, static_cast<double>(height[i]));
  }
  // Keeps the divisions in px and py from a zero or infinite width when the points and parameters
  // span none.
  if (!std::isfinite(x_hi) || !(x_hi > x_lo)) x_hi = x_lo + 1.0;
  if (!std::isfinite(y_hi) || !(y_hi > y_lo)) y_hi = y_lo + 1.0;
  // Leaves a margin of 3 on each side, hence the 6 taken from the width and height.
  const auto px = [&](double x) { return 3.0 + (x - x_lo) / (x_hi - x_lo) * (kThumbWidth - 6); };
  const auto py = [&](double y) { return kThumbHeight - 3.0 - (y - y_lo) / (y_hi - y_lo) * (kThumbHeight - 6); };
  std::string points;
  // Rounds up, so at most 48 points are drawn however long the profile: 48 points give a step of
  // 1, 49 a step of 2, and 100 a step of 3 with 34 points drawn.
  const std::size_t step = std::max<std::size_t>(1, (distance.size() + 47) / 48);
  for (std::size_t i = 0; i < distance.size(); i += step) {
    if (!std::isfinite(height[i]) || !std::isfinite(distance[i])) continue;
    // "h0" draws a line of no length, which the round cap of the style turns into a dot. Whole
    // numbers keep the text short.
    points += "M" + integer(px(distance[i])) + " " + integer(py(height[i])) + "h0";
  }
  std::string svg = "<path class=\"p\" d=\"" + points + "\"/>";
  if (r.ok) {
    const auto& q = r.params;
    std::string hill;
    // 33 positions from the centre to AXMAX, joined by straight lines. One without a finite height
    // is passed over, and the line joins its neighbours.
    for (int i = 0; i <= 32; ++i) {
      const double x = q.axmax * i / 32;
      const double y = q.relief * model::hill_shape(x, q);
      if (!std::isfinite(y)) continue;
      hill += (hill.empty() ? "M" : "L") + one_decimal(px(x)) + " " + one_decimal(py(y));
    }
    svg += "<path class=\"h\" d=\"" + hill + "\"/>";
  }
  return svg;
}

// Copies what the page shows. The hill's name, which profile_row prints, is not set here.
ReportEntry report_entry(const Profile& profile, const ProfileResult& row, std::string link) {
  ReportEntry e;
  e.profile = row.profile;
  e.link = std::move(link);
  e.points = row.points;
  // The numbers below are filled only under this condition, so readers of an entry must check
  // `fitted` before using them.
  e.fitted = row.searched && row.refined.ok;
  if (e.fitted) {
    const auto& r = row.refined;
    e.expo = r.params.expo;
    e.scale = r.params.scale;
    e.axmax = r.params.axmax;
    e.misfit = r.misfit;
    // Uses the refined RELIEF because the refined misfit is relative to it.
    e.rmse = rmse_of_misfit(r.params.relief, r.misfit);
    e.expo_se = r.standard_error.expo;
    e.scale_se = r.standard_error.scale;
    e.expo_ci = r.interval.expo;
    e.scale_ci = r.interval.scale;
  }
  e.flags = row.flags;
  e.fit = fit_class(row);
  // Made here, while the points are at hand. A row without a search leaves it empty, and its box
  // in the grid then has a border and a name but no drawing.
  if (row.searched) e.thumbnail = thumbnail(profile.distance, profile.height, row);
  return e;
}

// Each profile is counted under its class, but only fitted ones enter the histograms, so the
// legend's numbers add up to the profiles and the histograms may hold fewer.
std::string report_html(const Report& report) {
  std::array<long, kClasses.size()> counts{};
  std::vector<double> expo, ratio;
  for (const ReportEntry& e : report.profiles) {
    ++counts[static_cast<std::size_t>(e.fit)];
    if (!e.fitted) continue;
    expo.push_back(e.expo);
    // Passed as plain ratios; histogram takes the logarithms itself.
    ratio.push_back(e.scale / e.axmax);
  }
  // Escaped once here and then used as markup in headings and cells; escaping it again further
  // down would show the entities as text.
  const std::string units = xml_text(report.units);
  // The content policy permits inline style and script and no other source, so an image, font or
  // script loaded from elsewhere would not appear without a change to it.
  std::string html =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'\"/>\n<title>tarnfit-batch: " +
      std::to_string(report.profiles.size()) + " profiles</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>" + std::to_string(report.profiles.size()) + " profiles fitted by tarnfit-batch</h1>\n";
  html += "<p class=\"legend\">";
  for (std::size_t k = 0; k < kClasses.size(); ++k) {
    html += "<span><i style=\"background:" + std::string(kClasses[k].colour) + "\"></i>" + kClasses[k].name + ": " +
            std::to_string(counts[k]) + "</span>";
  }
  html += std::string("</p>\n<p>Bars: the 95% intervals of each fit's EXPO and SCALE/AXMAX, ") +
          (report.intervals == refine::IntervalMethod::profile ? "from the profile likelihood"
                                                               : "the standard error times Student's t") +
          ". SCALE/AXMAX is the refined SCALE over AXMAX.</p>\n";
  html += "<div class=\"figures\">\n" + scatter(report) + "<div>\n" + histogram(expo, "EXPO", false) +
          histogram(ratio, "SCALE / AXMAX", true) + "</div>\n</div>\n";
  const std::string scale_heading = units.empty() ? "SCALE" : "SCALE (" + units + ")";
  // The hills' table is left out when the batch has none; the other sections are written even for
  // an empty report.
  if (!report.hills.empty()) {
    // Worked out over all the hills before the heading is written, because one differing reference
    // system moves the names from the heading into the cells.
    const CentreColumn centres = centre_column(report.hills);
    html +=
        "<h2>Hills</h2>\n<p>The fit of each hill's mean profile, and the median and quartiles of the fits of its "
        "azimuths.</p>\n<table class=\"sortable hills\">\n<thead><tr><th>hill</th><th>azimuths</th>"
        "<th>EXPO</th><th>" +
        scale_heading + "</th><th>EXPO of the azimuths</th><th>SCALE/AXMAX of the azimuths</th><th>flags</th>" +
        centre_heading(centres) + "</tr></thead>\n<tbody>\n";
    for (const HillEntry& h : report.hills) html += hill_row(h, units, centres);
    html += "</tbody>\n</table>\n";
  }
  html +=
      "<h2>Profiles</h2>\n<p>Click a heading to sort.</p>\n<table class=\"sortable profiles\">\n<thead><tr>"
      "<th>profile</th><th>hill</th><th>points</th><th>EXPO</th><th>" +
      scale_heading + "</th><th>SCALE/AXMAX</th><th>misfit</th><th>RMSE" +
      (units.empty() ? std::string() : " (" + units + ")") + "</th><th>flags</th></tr></thead>\n<tbody>\n";
  for (const ReportEntry& e : report.profiles) html += profile_row(e, units);
  html +=
      "</tbody>\n</table>\n<h2>Every fit</h2>\n<p>Points red, the refined hill blue; each links to its "
      "picture.</p>\n<div class=\"multiples\">\n";
  for (const ReportEntry& e : report.profiles) {
    const std::string name = xml_text(e.profile);
    // Without a link the anchor has no href, yet it stays an anchor so that the rules for
    // ".multiples a" still give it its size. The border takes the colour of the fit's class.
    html += (e.link.empty() ? "<a>" : "<a href=\"" + xml_text(e.link) + "\">") +
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(kThumbWidth) + " " +
            std::to_string(kThumbHeight) + "\" width=\"" + std::to_string(kThumbWidth) + "\" height=\"" +
            std::to_string(kThumbHeight) + "\" style=\"border-color:" + style_of(e.fit).colour + "\"><title>" + name +
            "</title>" + e.thumbnail + "</svg>" + name + "</a>\n";
  }
  // The script stands at the end of the body because it looks for the table headings as soon as it
  // runs. Its CDATA marks are inside script comments, so the page can be read both as HTML and as
  // XML.
  html += "</div>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace tarnfit::batch
