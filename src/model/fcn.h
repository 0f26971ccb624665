// The hill shape model, the profile store and the misfit routine fcn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/record_writer.h"
#include "model/fast_fit.h"
#include "model/power.h"

namespace tarnfit::model {

inline constexpr double kBestMisfitStart = 1000000.0;

// The profile store savit of a run: the profile points, the pass count, the
// best misfit and the fast evaluation's cache of the points. The points are the
// caller's (the fit's profile), seen and not copied, so they must outlive the
// store's use; the cache is made at the first evaluation of a profile and not
// touched again until the next, so no evaluation allocates.
class Savit {
 public:
  std::int32_t npass = 0;
  double best_misfit = 0.0;

  // Takes a new profile (the points are seen, not copied) and marks the cache
  // stale. Does not touch npass or best_misfit.
  void set_points(std::span<const float> distance, std::span<const float> height);

  // As made, for a new run: no points, no passes, the cache's storage kept.
  void start_over() {
    npass = 0;
    best_misfit = 0.0;
    set_points({}, {});
  }

  std::int32_t npoints() const { return static_cast<std::int32_t>(distance_.size()); }
  std::span<const float> distance() const { return distance_; }
  std::span<const float> height() const { return height_; }
  FastFit& fast_fit() { return fast_fit_; }

 private:
  std::span<const float> distance_;
  std::span<const float> height_;
  FastFit fast_fit_;
};

// The call mode word flag of a run, which the driver and the objective adapter
// pass to fcn: 1 before the driver's first call, 4 afterwards.
struct Flag {
  std::int32_t mode = 1;
};

// Call modes of fcn.
inline constexpr std::int32_t kModeFirstCall = 1;
inline constexpr std::int32_t kModeReport = 3;
inline constexpr std::int32_t kModeEvaluate = 4;

// The profile points as read, which fcn takes into the store in the modes that
// read them.
struct PointsIn {
  std::span<const float> distance;
  std::span<const float> height;  // as long as distance
};

// What fcn reads and writes in the modes that need them; a plain evaluation
// touches none.
struct FitIo {
  PointsIn points;
  io::RecordWriter* listing = nullptr;
  io::RecordWriter* console = nullptr;
};

// Misfit of params(1..4) = RELIEF, AXMAX, EXPO, SCALE in call mode `mode`, over
// the points in `savit`:
//  1    take the points, evaluate, fit table and best minimum lines on the console;
//  3    evaluate, fit table on the listing and the console, best minimum lines;
//  2, 4 evaluate only; any other value takes the points and evaluates silently.
// Taking the points starts the pass count and the best misfit afresh.
// n_params is not read: fcn always uses four parameters.
void fcn(std::int32_t n_params, double& misfit, std::span<const double> params, std::int32_t mode, const FitIo& io,
         Savit& savit);

}  // namespace tarnfit::model
