// The hills of a batch (--summary): one record per hill, from the rows of its
// profiles, which come one after another. A profile's hill is its hill
// column's value, or else the part of its name before the last "/" (hill_of);
// a profile without either is a hill alone.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/row.h"

namespace tarnfit::batch {

inline constexpr const char* kHillSummaryHeading =
    "hill,profiles,good_fits,expo_median,expo_iqr,scale_median,scale_iqr,mean_expo,mean_scale,mean_flags,base,"
    "radius,x,y,crs\n";

// The q-quantile (0 ≤ q ≤ 1) of the values, linearly interpolated between the
// order statistics (as pandas' and R's default); not a number when empty.
double quantile(std::vector<double> values, double q);

// The one value that all of a hill's profiles that give one agree on: none
// when no profile gives one or two differ.
template <typename Value>
class Agreed {
 public:
  void add(const Value& value) {
    if (count_++ == 0) {
      value_ = value;
    } else if (!(value == value_)) {
      differ_ = true;
    }
  }
  const Value* value() const { return count_ > 0 && !differ_ ? &value_ : nullptr; }

 private:
  Value value_{};
  long count_ = 0;
  bool differ_ = false;
};

// One hill's record: a field for each column of kHillSummaryHeading, in order
// (empty where there is no value).
using HillRecord = std::vector<Field>;

class HillSummaries {
 public:
  // The next row in order.
  void add(const ProfileResult& row);
  // A record for each hill so far (closes the last hill).
  const std::vector<HillRecord>& records();
  // The CSV heading and the records.
  std::string text();

 private:
  struct Hill {
    std::string name;
    long profiles = 0;
    long good = 0;
    std::vector<double> expo, scale;  // of the good azimuth fits
    bool has_mean = false;
    ProfileResult mean;  // the mean profile's row, when has_mean
    Agreed<double> base, radius;
    Agreed<std::pair<double, double>> centre;
    Agreed<std::string> crs;
  };
  void close_hill();
  static HillRecord record_of(const Hill& hill);

  Hill hill_;
  std::vector<HillRecord> records_;
};

}  // namespace tarnfit::batch
