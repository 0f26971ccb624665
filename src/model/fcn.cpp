#include "model/fcn.h"

#include <cmath>
#include <limits>

#include "io/layouts.h"
#include "model/fast_fit.h"

namespace tarnfit::model {

void Savit::set_points(std::span<const float> distance, std::span<const float> height) {
  distance_ = distance;
  height_ = height;
  fast_fit_.invalidate();
}

PowerOf::PowerOf(float y) : y_(y) {
  zero_ = (y == 0.0f);
  is_whole_ = std::isfinite(y) && std::trunc(y) == y;
  if (is_whole_ && y >= 1.0f && y <= 7.0f) whole_ = static_cast<int>(y);
}

float PowerOf::operator()(float x) const {
  if (zero_) return 1.0f;
  if (whole_ > 0) {
    // Repeated multiplication, rounded to single precision after each factor.
    float product = x;
    for (int i = 1; i < whole_; ++i) product = product * x;
    return product;
  }
  if (x > 0.0f) {
    const double p = std::pow(static_cast<double>(x), static_cast<double>(y_));
    // y * log2(x) <= -127 gives 0 and >= 128 gives plus infinity.
    if (p <= 0x1p-127) return 0.0f;
    if (p >= 0x1p128) return std::numeric_limits<float>::infinity();
    return static_cast<float>(p);
  }
  if (x == 0.0f) {
    if (y_ > 0.0f) return 0.0f;
    if (y_ < 0.0f) return std::numeric_limits<float>::infinity();
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (x < 0.0f && is_whole_) {
    // The magnitude to the power y, negative for an odd y.
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y_)));
  }
  return std::numeric_limits<float>::quiet_NaN();
}

float real_power(float x, float y) { return PowerOf(y)(x); }

namespace {

// The shape value of a point, formed in double precision and rounded once.
float shape_value(const PowerOf& power, float x, float axmax, float scale) {
  const float a = power(x / axmax);
  const float b = power(x / scale);
  return static_cast<float>((1.0 - static_cast<double>(a)) / (1.0 + static_cast<double>(b)));
}

bool reads_points(std::int32_t mode) { return mode < 2 || mode > 4; }
bool shows_console(std::int32_t mode) { return mode == kModeFirstCall || mode == kModeReport; }
// Whether lines written to `out` are seen: not by a sink that discards them, so
// a fit without texts renders no table and its report is a plain evaluation.
bool seen(const io::RecordWriter* out) { return out != nullptr && !out->discards(); }

void take_points(const PointsIn& points, Savit& savit) {
  savit.best_misfit = kBestMisfitStart;
  savit.npass = 0;
  savit.set_points(points.distance, points.height);
}

}  // namespace

void fcn(std::int32_t /*n_params*/, double& misfit, std::span<const double> params, std::int32_t mode, const FitIo& io,
         Savit& savit) {
  if (reads_points(mode)) take_points(io.points, savit);
  // Wraps instead of overflowing in a run of more than 2^31 evaluations.
  savit.npass = static_cast<std::int32_t>(static_cast<std::uint32_t>(savit.npass) + 1u);
  misfit = 0.0;
  const float relief = static_cast<float>(params[0]);
  const float axmax = static_cast<float>(params[1]);
  const float expo = static_cast<float>(params[2]);
  const float scale = static_cast<float>(params[3]);

  const bool console = shows_console(mode) && seen(io.console);
  const bool listing = (mode == kModeReport) && seen(io.listing);
  if (console) io::write_fit_table_heading(*io.console);
  if (listing) io::write_fit_table_heading(*io.listing);

  const PowerOf power(expo);
  const std::int32_t n = savit.npoints();
  const std::span<const float> distance = savit.distance();
  const std::span<const float> height = savit.height();
  const std::size_t count = distance.size();
  // Every call prepares the cache, so that it is made at the run's first call,
  // before the search.
  FastFit& fast_fit = savit.fast_fit();
  fast_fit.prepare(distance, height, relief, axmax);
  const bool fast = fast_fit.holds_points() && FastFit::applies(power, expo, scale);
  double sum = 0.0;
  if (!console && !listing && fast) {
    sum = fast_fit.sum(expo, scale, power);
  } else {
    // The fit tables' shape values by the fast evaluation where it applies.
    const std::span<const float> fast_shapes =
        fast ? fast_fit.shape_values(expo, scale, power) : std::span<const float>();
    for (std::size_t i = 0; i < count; ++i) {
      const float x = distance[i];
      const float y = height[i];
      const float h = y / relief;
      const float s = fast_shapes.empty() ? shape_value(power, x, axmax, scale) : fast_shapes[i];
      const double difference = static_cast<double>(h) - static_cast<double>(s);
      sum = sum + difference * difference;
      if (console || listing) {
        const float fitted = relief * s;
        io::write_fit_table_rows(listing ? io.listing : nullptr, console ? io.console : nullptr, x, y, fitted);
      }
    }
  }
  misfit = (sum * 1000.0) / static_cast<double>(n);
  if (misfit < savit.best_misfit) savit.best_misfit = misfit;
  if (console) io::write_best_minimum_lines(*io.console, savit.npass, misfit, params);
}

}  // namespace tarnfit::model
