/*
 * Gathers finished rows hill by hill and turns each hill with at least two searched azimuths into
 * an envelope picture and a report entry, as the options ask. FieldFigures::add closes the hill
 * before when the name changes, so the rows of one hill must come together; finish closes the last
 * one and then writes the page. close_hill takes the mean profile that came with the rows, or else
 * averages the azimuths and fits the average, before envelope_figure draws them. Problems in
 * rendering and writing are collected as text and the work goes on.
 */
#include "batch/field.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "batch/hill_summary.h"
#include "batch/runner.h"
#include "io/new_file.h"
#include "plot/rounding.h"

namespace tarnfit::batch {
namespace {

// The median and quartiles of `values` (interpolated between order statistics).
std::array<double, 3> quartiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Interpolates between neighbours: for 1, 2, 4, 8 and q = 0.25 the position is 0.75, which gives
  // 1 + 0.75 * (2 - 1) = 1.75. It must not run on an empty list, where size() - 1 would wrap
  // round; the check below returns NaN first.
  const auto at = [&](double q) {
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (position - static_cast<double>(below)) * (values[above] - values[below]);
  };
  if (values.empty()) return {NAN, NAN, NAN};
  return {at(0.25), at(0.5), at(0.75)};
}

std::string with_units(std::string text, const std::string& units) { return units.empty() ? text : text + " " + units; }

// "EXPO 2.65 (2.58 to 2.71)": the median and the quartiles.
std::string spread_text(const std::string& name, const std::array<double, 3>& q, const std::string& units) {
  return name + " " + with_units(plot::significant_text(q[1], 3), units) + " (" + plot::significant_text(q[0], 3) +
         " to " + plot::significant_text(q[2], 3) + ")";
}

// Takes the refined parameters where that fit succeeded, otherwise those of the search. The
// reference returned is to the caller's own array, which must outlive its use.
const std::array<double, 4>& drawn_params(const ProfileResult& row, std::array<double, 4>& search) {
  if (row.refined.ok) {
    const auto& p = row.refined.params;
    search = {p.relief, p.axmax, p.expo, p.scale};
    return search;
  }
  const auto& p = row.search.params;
  search = {p.relief, p.axmax, p.expo, p.scale};
  return search;
}

// The hill's centre and reference system where all its profiles that give
// them agree (as its summary record has them).
HillPlace agreed_place(const std::vector<Azimuth>& azimuths, const ProfileResult& mean_row) {
  Agreed<std::pair<double, double>> centre;
  Agreed<std::string> crs;
  const auto add = [&](const HillPlace& place) {
    // x and y count only as a pair: a place where either is not finite adds no centre.
    if (std::isfinite(place.x) && std::isfinite(place.y)) centre.add({place.x, place.y});
    if (!place.crs.empty()) crs.add(place.crs);
  };
  for (const Azimuth& azimuth : azimuths) add(azimuth.row.place);
  add(mean_row.place);
  HillPlace place;
  if (const auto* xy = centre.value()) std::tie(place.x, place.y) = *xy;
  if (const auto* name = crs.value()) place.crs = *name;
  return place;
}

std::string picture_name(const std::string& hill) {
  ProfileInput named;
  named.name = hill;
  return file_stem(named) + ".envelope";
}

}  // namespace

// Cuts at the last slash, so "a/b/az010.0" belongs to the hill "a/b".
std::string hill_of(const std::string& profile) {
  const std::size_t slash = profile.rfind('/');
  return slash == std::string::npos ? std::string() : profile.substr(0, slash);
}

// The slash is part of the test: a profile named just "mean" is not a hill's mean.
bool is_mean_profile(const std::string& profile) { return profile.ends_with("/mean"); }

std::string hill_of(const ProfileResult& row) { return row.hill.empty() ? hill_of(row.profile) : row.hill; }

// Groups elevations by exactly equal distance and divides by the number found there, not by the
// number of azimuths: 10 and 14 from two azimuths out of five give 12. The map also puts the
// distances in ascending order for make_profile.
ProfileInput mean_of_azimuths(const std::string& hill, const std::vector<Azimuth>& azimuths,
                              const ReadOptions& options) {
  std::map<float, std::pair<double, int>> sums;
  for (const Azimuth& azimuth : azimuths) {
    for (std::size_t i = 0; i < azimuth.distance.size(); ++i) {
      auto& [sum, count] = sums[azimuth.distance[i]];
      sum += azimuth.elevation[i];
      ++count;
    }
  }
  std::vector<double> distance, elevation;
  for (const auto& [x, sum_count] : sums) {
    distance.push_back(x);
    elevation.push_back(sum_count.first / sum_count.second);
  }
  return make_profile(hill + "/mean", distance, elevation, options);
}

plot::Picture envelope_figure(const std::string& hill, const std::vector<Azimuth>& azimuths, const Profile& mean,
                              const ProfileResult& mean_row, const PictureOptions& options) {
  plot::Picture picture;
  picture.title = hill + "   \xC2\xB7   " + std::to_string(azimuths.size()) + " azimuths and their mean";
  picture.distance = mean.distance;
  picture.height = mean.height;
  picture.relief = mean.relief;
  picture.axmax = mean.axmax;
  picture.points_label = "mean profile";
  picture.x_label = plot::axis_label("distance from the hill centre", options.units);
  picture.y_label = plot::axis_label("height above the mean profile's base", options.units);
  // Each azimuth's elevations as heights above the mean profile's base.
  const double base = std::isnan(mean_row.base) ? 0.0 : mean_row.base;
  std::map<float, std::pair<double, double>> range;
  std::map<float, int> count;
  for (const Azimuth& azimuth : azimuths) {
    plot::FaintPoints faint;
    for (std::size_t i = 0; i < azimuth.distance.size(); ++i) {
      const double h = azimuth.elevation[i] - base;
      faint.distance.push_back(azimuth.distance[i]);
      faint.height.push_back(static_cast<float>(h));
      // A new distance starts with h as both low and high; later heights widen the pair, so 3, 5,
      // 4 end as (3, 5).
      auto [it, fresh] = range.try_emplace(azimuth.distance[i], h, h);
      if (!fresh) it->second = {std::min(it->second.first, h), std::max(it->second.second, h)};
      ++count[azimuth.distance[i]];
    }
    picture.faint.push_back(std::move(faint));
  }
  for (const auto& [x, low_high] : range) {
    // A single point spans nothing, so its distance is left out of the band. Azimuths with
    // different distances can therefore leave the band shorter than the faint points.
    if (count[x] < 2) continue;
    picture.band.distance.push_back(x);
    picture.band.low.push_back(low_high.first);
    picture.band.high.push_back(low_high.second);
  }
  std::array<double, 4> search{};
  picture.curves.push_back(
      {"refined-hill", "fit of the mean profile", "#1f5fbf", 2.0, "", drawn_params(mean_row, search), true, 0.0});

  if (mean_row.refined.ok) {
    picture.notes.push_back(refined_note(mean_row.refined, options.units, "mean profile: "));
  } else {
    picture.notes.push_back({"refined", {{"mean profile: no refined fit"}}});
  }
  // Flags are counted over all azimuths, but only refined fits enter the quartiles, so the number
  // in this note can be smaller than the one in the title.
  std::vector<double> expo, scale;
  long flagged = 0;
  for (const Azimuth& azimuth : azimuths) {
    if (!azimuth.row.flags.empty()) ++flagged;
    if (!azimuth.row.refined.ok) continue;
    expo.push_back(azimuth.row.refined.params.expo);
    scale.push_back(azimuth.row.refined.params.scale);
  }
  if (!expo.empty()) {
    picture.notes.push_back({"azimuth-fits",
                             {{std::to_string(expo.size()) +
                               " azimuth fits, median (quartiles): " + spread_text("EXPO", quartiles(expo), "") +
                               kSeparator + spread_text("SCALE", quartiles(scale), options.units)}}});
  }
  picture.caption.push_back(fit_caption(mean_row, options.units));
  if (auto line = place_caption({}, agreed_place(azimuths, mean_row))) picture.caption.push_back(std::move(*line));
  if (auto line = interval_caption(mean_row.refined, options)) picture.caption.push_back(std::move(*line));
  for (plot::Note& line : flag_caption(mean_row.flags)) picture.caption.push_back(std::move(line));
  if (flagged > 0) {
    picture.caption.push_back({"azimuth-flags",
                               {{std::to_string(flagged) + " of " + std::to_string(azimuths.size()) +
                                     " azimuth fits flagged (see their own pictures)",
                                 true}}});
  }
  return picture;
}

void FieldFigures::add(const ProfileInput& input, const ProfileResult& row, const std::string& stem) {
  const std::string hill = hill_of(row);
  // This must come before the row is stored: close_hill works on hill_, the azimuths and the mean,
  // which still belong to the hill before. On the first row no azimuths are held, so nothing is
  // drawn.
  if (hill != hill_) close_hill();
  hill_ = hill;
  if (!options_.report_dir.empty()) {
    std::string link;
    if (!options_.plots_link.empty() && row.searched) {
      link = options_.plots_link + "/" + stem + std::string(plot::picture_suffix(options_.plot_format));
    }
    report_.profiles.push_back(report_entry(input.profile, row, link));
    report_.profiles.back().hill = hill;
  }
  if (hill.empty()) return;
  // The mean is kept apart, so it does not count towards the two azimuths that an envelope needs.
  // It is kept even when it was not searched, and then still takes the place of an average.
  if (is_mean_profile(row.profile)) {
    mean_input_ = input;
    mean_row_ = row;
    mean_stem_ = stem;
  } else if (row.searched) {
    Azimuth azimuth{{input.profile.distance.begin(), input.profile.distance.end()}, {}, row};
    // Adding the base back makes azimuths with different bases comparable: a height of 12 on a
    // base of 300 is stored as 312, and over a mean profile's base of 310 it is drawn at 2. A NaN
    // base counts as 0.
    const double base = std::isnan(row.base) ? 0.0 : row.base;
    for (const float h : input.profile.height) azimuth.elevation.push_back(h + base);
    azimuths_.push_back(std::move(azimuth));
  }
}

void FieldFigures::close_hill() {
  if (azimuths_.size() >= 2) {
    ProfileInput mean = mean_input_ ? *mean_input_ : mean_of_azimuths(hill_, azimuths_, options_.read);
    // mean_row_ belongs to mean_input_ and is read only while that is set; an average made here
    // has no row yet and is fitted now.
    ProfileResult mean_row = mean_input_ ? mean_row_ : fit_row(mean, options_.row);
    const std::string name = picture_name(hill_) + std::string(plot::picture_suffix(options_.plot_format));
    if (!options_.plots_dir.empty()) {
      const plot::Picture picture = envelope_figure(hill_, azimuths_, mean.profile, mean_row, options_.picture);
      const std::string path = options_.plots_dir + "/" + name;
      try {
        const std::string problem =
            io::write_new_file(path, plot::picture_bytes(plot::render_picture(picture), options_.plot_format));
        if (!problem.empty()) problems_.push_back(problem);
      } catch (const plot::RenderError& error) {
        problems_.push_back(path + ": " + error.what());
      }
    }
    if (!options_.report_dir.empty()) {
      HillEntry entry;
      entry.hill = hill_;
      if (!options_.plots_link.empty()) entry.link = options_.plots_link + "/" + name;
      entry.azimuths = static_cast<int>(azimuths_.size());
      entry.mean = report_entry(mean.profile, mean_row, {});
      entry.place = agreed_place(azimuths_, mean_row);
      std::vector<double> expo, ratio;
      for (const Azimuth& azimuth : azimuths_) {
        if (!azimuth.row.refined.ok) continue;
        expo.push_back(azimuth.row.refined.params.expo);
        // The ratio is taken within each fit before the quartiles, so its median is not the ratio
        // of two medians. With no refined fit both lists are empty and their quartiles are NaN.
        ratio.push_back(azimuth.row.refined.params.scale / azimuth.row.refined.params.axmax);
      }
      entry.expo = quartiles(expo);
      entry.scale_ratio = quartiles(ratio);
      report_.hills.push_back(std::move(entry));
    }
  }
  // Without this the next hill would take over these azimuths and this mean.
  azimuths_.clear();
  mean_input_.reset();
}

std::vector<std::string> FieldFigures::finish() {
  // No later row closes the last hill, and its entry must be in report_.hills before the page is
  // made.
  close_hill();
  hill_.clear();
  if (!options_.report_dir.empty()) {
    report_.units = options_.picture.units;
    report_.intervals = options_.row.refine.intervals;
    const std::string problem = io::write_new_file(options_.report_dir + "/index.html", report_html(report_));
    if (!problem.empty()) problems_.push_back(problem);
  }
  return problems_;
}

}  // namespace tarnfit::batch
