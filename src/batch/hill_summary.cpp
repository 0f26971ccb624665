#include "batch/hill_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "batch/field.h"

namespace tarnfit::batch {
namespace {

void append_number(std::string& text, double value) {
  if (!std::isfinite(value)) return;  // empty: no value
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  text.append(buffer, end);
}

// A fit with nothing to look at: read, refined, and without a flag.
bool good_fit(const ProfileResult& row) { return row.error.empty() && row.refined.ok && row.flags.empty(); }

}  // namespace

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

void HillSummaries::add(const ProfileResult& row) {
  std::string hill = hill_of(row);
  if (hill.empty()) hill = row.profile;
  if (profiles_ > 0 && hill != hill_) close_hill();
  hill_ = std::move(hill);
  ++profiles_;
  if (good_fit(row)) ++good_;
  if (std::isfinite(row.base)) bases_.push_back(row.base);
  if (is_mean_profile(row.profile)) {
    mean_row_ = row;
    has_mean_ = true;
  } else if (good_fit(row)) {
    expo_.push_back(row.refined.params.expo);
    scale_.push_back(row.refined.params.scale);
  }
}

void HillSummaries::close_hill() {
  if (profiles_ == 0) return;
  std::string& r = records_;
  r += hill_ + ',' + std::to_string(profiles_) + ',' + std::to_string(good_) + ',';
  append_number(r, quantile(expo_, 0.5));
  r += ',';
  append_number(r, quantile(expo_, 0.75) - quantile(expo_, 0.25));
  r += ',';
  append_number(r, quantile(scale_, 0.5));
  r += ',';
  append_number(r, quantile(scale_, 0.75) - quantile(scale_, 0.25));
  r += ',';
  if (has_mean_ && mean_row_.error.empty() && mean_row_.refined.ok) {
    append_number(r, mean_row_.refined.params.expo);
    r += ',';
    append_number(r, mean_row_.refined.params.scale);
    r += ',';
    r += joined_flags(mean_row_.flags);
  } else {
    r += ",,";
  }
  r += ',';
  // The base when every profile of the hill has the same one.
  if (!bases_.empty() && std::all_of(bases_.begin(), bases_.end(), [&](double b) { return b == bases_.front(); })) {
    append_number(r, bases_.front());
  }
  r += '\n';
  profiles_ = good_ = 0;
  expo_.clear();
  scale_.clear();
  bases_.clear();
  has_mean_ = false;
}

std::string HillSummaries::text() {
  close_hill();
  return kHillSummaryHeading + records_;
}

}  // namespace tarnfit::batch
