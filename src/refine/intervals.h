// The 95% intervals of a refined fit: from the standard errors and Student's
// t, or from the profile of the misfit.
#pragma once

#include "refine/least_squares.h"
#include "refine/refine.h"

namespace tarnfit::refine {

inline constexpr double kIntervalProbability = 0.95;

// Sets refined.interval for EXPO and SCALE by `method`, `profile` being the
// problem of the refined fit.
void add_intervals(const Profile& profile, IntervalMethod method, int max_iterations, Refined& refined);

}  // namespace tarnfit::refine
