// The overview page of a batch, DIR/index.html: a sortable table of the
// profiles (and of the hills where profiles are grouped), EXPO against
// SCALE/AXMAX with bars of the 95% intervals coloured by flag, histograms
// of EXPO and of SCALE/AXMAX, and a small picture of every fit linking to its
// picture. One self-contained file: its style, script and pictures inline,
// nothing fetched, so that it opens from the file system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/row.h"

namespace tarnfit::batch {

// How a fit is coloured: by the most serious of its flags.
enum class FitClass { clean, flagged, at_limit, not_converged, failed };

FitClass fit_class(const ProfileResult& row);

struct ReportEntry {
  std::string profile;
  std::string hill;
  std::string link;  // its picture, relative to the page; empty: none
  long points = 0;
  bool fitted = false;  // refined: the numbers below are there
  double expo = 0.0, scale = 0.0, axmax = 0.0, misfit = 0.0, rmse = 0.0;
  std::optional<double> expo_se, scale_se;
  std::optional<refine::Interval> expo_ci, scale_ci;  // the 95% intervals, as the row gives them
  std::vector<std::string> flags;
  FitClass fit = FitClass::clean;
  std::string thumbnail;  // the small picture's SVG elements (a viewBox of kThumbWidth by kThumbHeight)
};

struct HillEntry {
  std::string hill;
  std::string link;  // its envelope picture
  int azimuths = 0;
  ReportEntry mean;  // the mean profile's fit
  HillPlace place;   // the centre and reference system its profiles agree on, where they give one
  // Of the azimuth fits: median and quartiles.
  std::array<double, 3> expo{}, scale_ratio{};
};

struct Report {
  std::vector<ReportEntry> profiles;
  std::vector<HillEntry> hills;
  std::string units;
  refine::IntervalMethod intervals = refine::IntervalMethod::t;  // how the bars' intervals were made
};

inline constexpr int kThumbWidth = 120;
inline constexpr int kThumbHeight = 72;

// The small picture of a fit: its points and its refined hill.
std::string thumbnail(std::span<const float> distance, std::span<const float> height, const ProfileResult& row);

ReportEntry report_entry(const Profile& profile, const ProfileResult& row, std::string link);

std::string report_html(const Report& report);

}  // namespace tarnfit::batch
