// The 95% intervals of a refined fit: from the standard errors and Student's
// t, or from the profile of the misfit.
#pragma once

#include "refine/refine.h"
#include "refine/workspace.h"

namespace tarnfit::refine {

inline constexpr double kIntervalProbability = 0.95;
// The t quantiles that a workspace keeps at most.
inline constexpr std::size_t kKnownQuantiles = 64;

// Sets refined.interval for EXPO and SCALE by `method`, the points of the
// refined fit's profile being those in `storage`.
void add_intervals(Workspace::Storage& storage, IntervalMethod method, int max_iterations, Refined& refined);

}  // namespace tarnfit::refine
