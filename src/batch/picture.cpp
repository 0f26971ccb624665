/*
 * Builds the picture of one fitted profile together with the lines of text around it. fit_figure
 * gathers the points, curves, residuals, notes and caption into one plot::Picture, and fit_picture
 * passes that to the renderer. The search's hill goes in first. Where the refinement succeeded,
 * its hill joins, takes over the residuals, and may push the search's hill out again if the two
 * lines would look the same. The text builders return finished notes, or nothing where there is
 * nothing to say, and report.cpp shares the wording of flags and the RMSE.
 */
#include "batch/picture.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "batch/field.h"
#include "batch/output.h"
#include "model/hill.h"
#include "plot/rounding.h"

namespace tarnfit::batch {

// Three blanks, a middle dot in UTF-8 and three blanks. The extern declaration in the header gives
// this constant external linkage; a const at namespace scope would otherwise be private to its
// source file.
const std::string kSeparator = "   \xC2\xB7   ";

namespace {
// Characters of caption text that fit on one line of the picture.
constexpr std::size_t kCaptionWidth = 100;

// Looked up by the part of a flag before its colon, compared in full. The array's size is written
// out, so a new row needs the 11 raised as well.
const std::array<std::pair<std::string_view, std::string_view>, 11> kFlagWords = {{
    {"points_skipped", "records without a number skipped"},
    {"height_above_relief", "a height above RELIEF"},
    {"distance_below_zero", "a distance below zero"},
    {"distance_beyond_axmax", "a distance beyond AXMAX"},
    {"search_not_converged", "the search did not converge"},
    {"misfit_nan", "the misfit is not a number"},
    {"relief_at_limit", "RELIEF at its limit"},
    {"axmax_at_limit", "AXMAX at its limit"},
    {"expo_at_limit", "EXPO at its limit"},
    {"scale_at_limit", "SCALE at its limit"},
    {"refine_failed", "the refinement failed"},
}};

// Splits a flag at its first colon, translates the front and puts the rest back unchanged.
// "refine_failed: no step" becomes "the refinement failed: no step"; a flag that is not in the
// table, such as "odd_case:a_b", becomes "odd case:a_b", its reason keeping the underscore.
std::string flag_in_words(const std::string& flag) {
  const std::size_t colon = flag.find(':');
  const std::string_view word = std::string_view(flag).substr(0, colon);
  // substr throws when it starts at npos, so a flag without a colon must take the empty string
  // here.
  const std::string reason = colon == std::string::npos ? std::string() : flag.substr(colon);
  for (const auto& [name, words] : kFlagWords) {
    if (word == name) return std::string(words) + reason;
  }
  // A flag without words of its own reads with blanks for its underscores.
  std::string text(word);
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text + reason;
}

// Empty units leave the text as it is, without a trailing blank.
std::string with_units(std::string text, const std::string& units) { return units.empty() ? text : text + " " + units; }

// In the order of the indices that model::at takes. The tests for k == 2 (EXPO) and the loop over
// 2 and 3 in interval_caption rest on this order.
constexpr std::array<std::string_view, model::kParameterCount> kNames = {"RELIEF", "AXMAX", "EXPO", "SCALE"};

}  // namespace

// The refined parameters that were fitted, each to the precision of its
// standard error; one at its limit is marked and says which limit.

plot::Note refined_note(const refine::Refined& r, const std::string& units, const std::string& lead) {
  // The lead is the first span and each fitted parameter adds one of its own. A parameter that was
  // held fixed is left out, so the lead stands alone if none was free.
  plot::Note note{"refined", {{lead}}};
  bool first = true;
  for (std::size_t k = 0; k < model::kParameterCount; ++k) {
    if (!model::at(r.free, k)) continue;
    // The separator is a span of its own, so that the mark on a parameter at its limit covers that
    // parameter's text and nothing else.
    if (!first) note.spans.push_back({kSeparator});
    first = false;
    const double value = model::at(r.params, k);
    const std::optional<double> error = model::at(r.standard_error, k);
    std::string text = std::string(kNames[k]) + " " + plot::with_uncertainty(value, error);
    if (k != 2) text = with_units(text, units);  // EXPO has no units
    if (model::at(r.at_limit, k)) {
      // at_limit tells that a limit was reached but not which, so the nearer bound is taken. With
      // bounds 0.5 and 10, a value of 9.99 lies 9.49 from the lower and 0.01 from the upper, hence
      // "upper". A tie counts as lower.
      const bool lower =
          std::abs(value - model::at(r.bounds.lower, k)) <= std::abs(value - model::at(r.bounds.upper, k));
      note.spans.push_back({text + (lower ? " (at its lower limit)" : " (at its upper limit)"), true});
    } else {
      note.spans.push_back({text});
    }
  }
  return note;
}

namespace {

// `drawn` is what fit_figure decided about the search's curve. Where that curve was taken out, the
// note says so, since a reader would otherwise look for a second line.
plot::Note search_note(const ProfileResult& row, const std::string& units, bool drawn) {
  const auto& s = row.search;
  std::string text = "search: EXPO " + plot::significant_text(s.params.expo, 4) + kSeparator + "SCALE " +
                     with_units(plot::significant_text(s.params.scale, 4), units) + kSeparator + "misfit " +
                     plot::significant_text(s.misfit, 3);
  // Its message where the search did not end normally.
  if (s.code != search::SearchCode::converged) text += kSeparator + s.message;
  if (!drawn) text += " (the same hill as refined)";
  return {"search", {{text}}};
}

// A base as its row gives it, or to three decimals where that is longer (the
// mean of several profiles' elevations).
std::string base_text(double base) {
  // 412.3333333 has more than three decimals and becomes 412.333, while 412.25 stays as the row
  // gives it.
  std::string text = number_text(base);
  const std::size_t point = text.find('.');
  // The digits after the point are counted only once a point is known to exist, as the subtraction
  // is unsigned. A text with an exponent is kept: its digits belong to the mantissa, and
  // 1.23456e-07 to three decimals would read 0.000.
  if (point != std::string::npos && text.size() - point - 1 > 3 && text.find('e') == std::string::npos) {
    text = plot::fixed_text(base, 3);
  }
  return text;
}

}  // namespace

// Joins the parts with kSeparator, for example "ridge-a · base 412.25 m · 31 points used (2
// records skipped) · misfit 1.25 · RMSE 4.2 m". A base that is not a number is left out.
plot::Note fit_caption(const ProfileResult& row, const std::string& units) {
  std::string text = row.profile;
  if (!std::isnan(row.base)) text += kSeparator + ("base " + with_units(base_text(row.base), units));
  text += kSeparator + std::to_string(row.points) + (row.points == 1 ? " point used" : " points used");
  if (row.skipped > 0) {
    text += " (" + std::to_string(row.skipped) + (row.skipped == 1 ? " record" : " records") + " skipped)";
  }
  const bool refined = row.refined.ok;
  // The misfit is relative to RELIEF, so the two must come from the same fit: both from the
  // refinement, or the search's misfit with the row's own RELIEF. Mixing them would give a wrong
  // RMSE.
  const double misfit = refined ? row.refined.misfit : row.refined.search_misfit;
  const double relief = refined ? row.refined.params.relief : static_cast<double>(row.relief);
  text += kSeparator + (refined ? "misfit " : "misfit (search) ") + plot::significant_text(misfit, 3);
  text += kSeparator + "RMSE " + with_units(plot::significant_text(rmse_of_misfit(relief, misfit), 2), units);
  return {"fit", {{text}}};
}

// Needs both coordinates finite to give a centre; with just one, the centre and its reference
// system are left out. The separator goes in only when a hill name stands before it.
std::optional<plot::Note> place_caption(const std::string& hill, const HillPlace& place) {
  std::string text = hill.empty() ? std::string() : "hill " + hill;
  if (std::isfinite(place.x) && std::isfinite(place.y)) {
    if (!text.empty()) text += kSeparator;
    // The coordinates as the summary writes them.
    text += "centre x " + number_text(place.x) + ", y " + number_text(place.y);
    if (!place.crs.empty()) text += " (" + place.crs + ")";
  }
  if (text.empty()) return std::nullopt;
  return plot::Note{"place", {{text}}};
}

std::optional<plot::Note> interval_caption(const refine::Refined& r, const PictureOptions& options) {
  // A failed refinement or a fit without either interval gives no line, so the heading text never
  // stands without a range after it.
  if (!r.ok || (!r.interval.expo && !r.interval.scale)) return std::nullopt;
  std::string text = options.intervals == refine::IntervalMethod::profile
                         ? "95% intervals (profile likelihood): "
                         : "95% intervals (standard error \xC3\x97 Student's t): ";
  bool first = true;
  // Indices of EXPO and SCALE in kNames. Either may lack an interval, so `first`, not the index,
  // decides on the separator.
  for (const std::size_t k : {std::size_t{2}, std::size_t{3}}) {
    const std::optional<refine::Interval>& interval = model::at(r.interval, k);
    if (!interval) continue;
    // The ends to the decimal of the value shown in the note above.
    const std::optional<int> decimals = plot::uncertainty_decimals(model::at(r.standard_error, k));
    // Without a decimal count from the standard error, the ends fall back to four significant
    // digits.
    const auto end = [&](double value) {
      return decimals ? plot::fixed_text(value, *decimals) : plot::significant_text(value, 4);
    };
    std::string range = std::string(kNames[k]) + " " + end(interval->low) + " to " + end(interval->high);
    text += (first ? "" : kSeparator) + (k == 2 ? range : with_units(range, options.units));
    first = false;
  }
  return plot::Note{"intervals", {{text}}};
}

// Fills lines greedily. The 7 is the length of "flags: ", so a longer line already holds an item
// and needs "; " before the next.
std::vector<plot::Note> flag_caption(const std::vector<std::string>& flags) {
  if (flags.empty()) return {{"flags", {{"no flags"}}}};
  std::vector<plot::Note> lines;
  std::string line = "flags: ";
  for (const std::string& words : flag_words(flags)) {
    const std::string item = line.size() > 7 ? "; " + words : words;
    // A line is broken only when it already holds an item; an item too long for the width
    // therefore gets its line whole instead of leaving a bare "flags: " behind. With 70 characters
    // on the line and 40 in the words, 70 + 42 passes 100: the line is closed with ";" and the
    // next begins with two blanks.
    if (line.size() > 7 && line.size() + item.size() > kCaptionWidth) {
      lines.push_back({"flags", {{line + ";", true}}});
      line = "  " + words;
    } else {
      line += item;
    }
  }
  lines.push_back({"flags", {{line, true}}});
  return lines;
}

// Gives one text for each flag, in the same order and with repeats kept.
std::vector<std::string> flag_words(const std::vector<std::string>& flags) {
  std::vector<std::string> words;
  words.reserve(flags.size());
  for (const std::string& flag : flags) words.push_back(flag_in_words(flag));
  return words;
}

// Undoes the scaling of the misfit, which is 1000 times the mean square of the residuals divided
// by RELIEF. A RELIEF of 200 with a misfit of 2.5 gives 200 × sqrt(0.0025) = 10, in the units of
// the heights. The absolute value keeps the result from turning negative with RELIEF.
double rmse_of_misfit(double relief, double misfit) { return std::abs(relief) * std::sqrt(misfit / 1000.0); }

// Sets the order of the text: notes of the refinement and then the search; caption lines of the
// fit, the place, the intervals and the flags. The heights are read by the index of the distances,
// so profile.height must be at least as long as profile.distance.
plot::Picture fit_figure(const Profile& profile, const ProfileResult& row, const PictureOptions& options) {
  plot::Picture picture;
  picture.title = row.title;
  picture.distance = profile.distance;
  picture.height = profile.height;
  picture.relief = profile.relief;
  picture.axmax = profile.axmax;
  picture.x_label = plot::axis_label("distance from the hill centre", options.units);
  picture.y_label = plot::axis_label("height", options.units);
  const auto& s = row.search;
  // RELIEF, AXMAX, EXPO, SCALE: the same order is used for the refined hill and read back by index
  // for the residuals.
  const std::array<double, 4> search{s.params.relief, s.params.axmax, s.params.expo, s.params.scale};
  picture.curves.push_back({"search-hill", "search (tarnfit)", "#d2691e", 1.5, "6 4", search, true, 0.0});
  // The residuals are those of the search until a successful refinement replaces the parameters
  // below.
  std::array<double, 4> residual_params = search;
  bool search_drawn = true;
  if (row.refined.ok) {
    const auto& r = row.refined;
    const std::array<double, 4> refined{r.params.relief, r.params.axmax, r.params.expo, r.params.scale};
    picture.curves.push_back({"refined-hill", "least-squares minimum", "#1f5fbf", 2.0, "", refined, true, 0.0});
    residual_params = refined;
    // The search's hill as a second line only where it can be told apart.
    search_drawn = plot::largest_gap(plot::frame_of(picture), picture.curves[0], picture.curves[1]) >= 0.5;
    if (!search_drawn) picture.curves.erase(picture.curves.begin());
    picture.notes.push_back(refined_note(r, options.units, "least-squares minimum: "));
  }
  picture.notes.push_back(search_note(row, options.units, search_drawn));
  picture.residuals.reserve(profile.distance.size());
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    const auto& q = residual_params;
    picture.residuals.push_back(
        model::height_residual(profile.distance[i], profile.height[i], {q[0], q[1], q[2], q[3]}));
  }
  picture.residual_label = plot::axis_label(row.refined.ok ? "residual" : "residual (search)", options.units);
  picture.caption.push_back(fit_caption(row, options.units));
  // The hill where its name does not give it.
  const std::string hill = hill_of(row) == hill_of(row.profile) ? std::string() : hill_of(row);
  if (auto line = place_caption(hill, row.place)) picture.caption.push_back(std::move(*line));
  if (auto line = interval_caption(row.refined, options)) picture.caption.push_back(std::move(*line));
  for (plot::Note& line : flag_caption(row.flags)) picture.caption.push_back(std::move(line));
  return picture;
}

std::string fit_picture(const Profile& profile, const ProfileResult& row, const PictureOptions& options) {
  return plot::render_picture(fit_figure(profile, row, options));
}

}  // namespace tarnfit::batch
