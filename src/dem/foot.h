// The foot of a hill: where its mean radial profile stops falling.
#pragma once

#include <span>

#include "dem/sampling.h"

namespace tarnfit::dem {

// The default flattening: the foot is where the mean profile's slope falls
// below a tenth of its steepest.
inline constexpr double kFootSlopeFraction = 0.1;

struct Foot {
  double radius = 0.0;  // metres from the centre
  double base = 0.0;    // the mean profile's elevation there
  bool capped = false;  // the profile still fell at its last sample
};

// Between each two successive samples of `mean` the slope is the fall over the
// distance. The foot is the first sample, beyond the steepest stretch, from
// which the next stretch falls by less than `fraction` of the steepest slope
// (or rises); where no stretch does, it is the last sample, and capped. A
// profile of one sample has its foot there, capped. The profile must have a
// sample.
Foot find_foot(const RadialProfile& mean, double fraction = kFootSlopeFraction);

// The foot of a hill found from the terrain: find_foot() on the mean of its
// lines over `azimuths`, sampled at the hill's step out to its radius (the
// farthest the foot is looked for) and cut after the last sample that every
// line has. `short_of_reach` tells that a line left the raster or lost samples
// to no-data cells before the radius. A radius of 0 means that not even a step
// from the centre is on every line.
struct TerrainFoot {
  Foot foot;
  bool short_of_reach = false;
};
TerrainFoot foot_from_terrain(const Raster& raster, CellWindow& cells, const PlacedHill& reach,
                              std::span<const double> azimuths, double fraction = kFootSlopeFraction);

}  // namespace tarnfit::dem
