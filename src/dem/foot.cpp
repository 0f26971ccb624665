#include "dem/foot.h"

#include <vector>

namespace tarnfit::dem {

Foot find_foot(const RadialProfile& mean, double fraction) {
  const std::vector<Sample>& samples = mean.samples;
  const Sample& last = samples.back();
  if (samples.size() < 2) return {last.distance, last.elevation, true};
  std::vector<double> slopes(samples.size() - 1);
  std::size_t steepest = 0;
  for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
    slopes[k] = (samples[k].elevation - samples[k + 1].elevation) / (samples[k + 1].distance - samples[k].distance);
    if (slopes[k] > slopes[steepest]) steepest = k;
  }
  const double flat = fraction * slopes[steepest];
  for (std::size_t k = steepest + 1; k < slopes.size(); ++k) {
    if (slopes[k] < flat) return {samples[k].distance, samples[k].elevation, false};
  }
  return {last.distance, last.elevation, true};
}

}  // namespace tarnfit::dem
