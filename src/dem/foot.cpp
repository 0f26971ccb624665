/*
 * Finds where a hill ends from sampled elevations. The terrain is sampled along lines that are
 * averaged into one profile, the profile is cut where lines start to drop out, and the slope
 * search runs on what is left. The cut comes first, since a mean over fewer lines could jump and
 * pass for a change of slope.
 */
#include "dem/foot.h"

#include <algorithm>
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
  // With slopes 0.1, 0.5, 0.2 and 0.04 and a fraction of 0.1 the threshold is 0.05, so the foot is
  // sample 3, where the last stretch starts.
  const double flat = fraction * slopes[steepest];
  for (std::size_t k = steepest + 1; k < slopes.size(); ++k) {
    if (slopes[k] < flat) return {samples[k].distance, samples[k].elevation, false};
  }
  return {last.distance, last.elevation, true};
}

TerrainFoot foot_from_terrain(const Raster& raster, CellWindow& cells, const PlacedHill& reach,
                              std::span<const double> azimuths, double fraction) {
  const std::vector<RadialProfile> lines = sample_hill(raster, cells, reach, azimuths);
  RadialProfile mean = mean_profile(lines);
  TerrainFoot found;
  found.short_of_reach = mean.edge_lines > 0 || mean.nodata > 0;
  // The profile ends before the first distance that a line has no sample at
  // (sample k of the mean is at k steps while no distance is missing).
  auto& samples = mean.samples;
  const auto lines_count = static_cast<int>(azimuths.size());
  std::size_t whole = 0;
  while (whole < samples.size() && samples[whole].index == static_cast<int>(whole) &&
         samples[whole].lines == lines_count)
    ++whole;
  samples.resize(whole);
  // find_foot() takes the last sample unconditionally, so an emptied profile must not reach it.
  if (samples.empty()) return {{0.0, 0.0, true}, true};
  found.foot = find_foot(mean, fraction);
  return found;
}

}  // namespace tarnfit::dem
