// The hills of a batch (--summary): one row per hill, from the rows of its
// profiles, which come one after another. A profile's hill is its hill column's
// value, or else the part of its name before the last "/" (hill_of); a profile
// with neither is a hill alone.
#pragma once

#include <string>
#include <vector>

#include "batch/row.h"

namespace tarnfit::batch {

inline constexpr const char* kHillSummaryHeading =
    "hill,profiles,good_fits,expo_median,expo_iqr,scale_median,scale_iqr,mean_expo,mean_scale,mean_flags,base\n";

// The q-quantile (0 ≤ q ≤ 1) of the values, linearly interpolated between the
// order statistics (as pandas' and R's default); not a number when empty.
double quantile(std::vector<double> values, double q);

class HillSummaries {
 public:
  // The next row in order.
  void add(const ProfileResult& row);
  // The heading and a record for each hill so far (closes the last hill).
  std::string text();

 private:
  void close_hill();

  std::string hill_;
  long profiles_ = 0;
  long good_ = 0;
  std::vector<double> expo_, scale_;  // of the good azimuth fits
  ProfileResult mean_row_;
  bool has_mean_ = false;
  std::vector<double> bases_;
  std::string records_;
};

}  // namespace tarnfit::batch
