// The foot of a hill: where its mean radial profile stops falling.
#pragma once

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

}  // namespace tarnfit::dem
