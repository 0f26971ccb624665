/*
 * Folds rows into one record per hill: counts, medians and interquartile ranges of the good fits,
 * the mean profile's fit, and the base and place its profiles agree on. add gathers into hill_ and
 * closes it when the name changes, so the rows of a hill must follow each other; a name that
 * returns later starts another record. records and text close the open hill too, so they belong
 * after the last row.
 */
#include "batch/hill_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "batch/field.h"
#include "batch/output.h"

namespace tarnfit::batch {
namespace {

// A fit with nothing to look at: read, refined, and without a flag.
bool good_fit(const ProfileResult& row) { return row.error.empty() && row.refined.ok && row.flags.empty(); }

// NaN and infinity become an empty Value, which is how the median of no fits ends up in a record.
Value number(double value) { return std::isfinite(value) ? Value(value) : Value(); }

Value number(const double* value) { return value != nullptr ? number(*value) : Value(); }

}  // namespace

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  // For 10, 20, 40 and q = 0.75 this is 1.5, so the result is 20 + 0.5 * (40 - 20) = 30.
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

void HillSummaries::add(const ProfileResult& row) {
  std::string name = hill_of(row);
  // A row without a hill is summarised under its own profile name.
  if (name.empty()) name = row.profile;
  if (hill_.profiles > 0 && name != hill_.name) close_hill();
  Hill& hill = hill_;
  hill.name = std::move(name);
  ++hill.profiles;
  if (good_fit(row)) ++hill.good;
  if (std::isfinite(row.base)) hill.base.add(row.base);
  if (std::isfinite(row.place.radius)) hill.radius.add(row.place.radius);
  if (std::isfinite(row.place.x) && std::isfinite(row.place.y)) hill.centre.add({row.place.x, row.place.y});
  if (!row.place.crs.empty()) hill.crs.add(row.place.crs);
  // The mean counts in profiles, and in good when its fit is good, but stays out of the medians,
  // which describe the azimuths alone.
  if (is_mean_profile(row.profile)) {
    hill.mean = row;
    hill.has_mean = true;
  } else if (good_fit(row)) {
    hill.expo.push_back(row.refined.params.expo);
    hill.scale.push_back(row.refined.params.scale);
  }
}

HillRecord HillSummaries::record_of(const Hill& hill) {
  const auto spread = [](const std::vector<double>& values) {
    return number(quantile(values, 0.75) - quantile(values, 0.25));
  };
  // A flagged mean still gives its parameters, with the flags beside them; only one that is
  // absent, unread or not refined leaves these fields empty.
  const bool mean_fitted = hill.has_mean && hill.mean.error.empty() && hill.mean.refined.ok;
  const auto* centre = hill.centre.value();
  const std::string* crs = hill.crs.value();
  return {
      {"hill", hill.name},
      {"profiles", std::int64_t{hill.profiles}},
      {"good_fits", std::int64_t{hill.good}},
      {"expo_median", number(quantile(hill.expo, 0.5))},
      {"expo_iqr", spread(hill.expo)},
      {"scale_median", number(quantile(hill.scale, 0.5))},
      {"scale_iqr", spread(hill.scale)},
      {"mean_expo", mean_fitted ? number(hill.mean.refined.params.expo) : Value()},
      {"mean_scale", mean_fitted ? number(hill.mean.refined.params.scale) : Value()},
      {"mean_flags", mean_fitted ? Value(joined_flags(hill.mean.flags)) : Value()},
      {"base", number(hill.base.value())},
      {"radius", number(hill.radius.value())},
      {"x", centre != nullptr ? number(centre->first) : Value()},
      {"y", centre != nullptr ? number(centre->second) : Value()},
      {"crs", crs != nullptr ? Value(*crs) : Value()},
  };
}

void HillSummaries::close_hill() {
  // Lets records() be called again without adding an empty record.
  if (hill_.profiles == 0) return;
  records_.push_back(record_of(hill_));
  hill_ = Hill{};
}

const std::vector<HillRecord>& HillSummaries::records() {
  close_hill();
  return records_;
}

std::string HillSummaries::text() {
  std::string text = kHillSummaryHeading;
  for (const HillRecord& record : records()) text += row_text(Format::csv, record);
  return text;
}

}  // namespace tarnfit::batch
