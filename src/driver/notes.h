// Notes on a doubtful fit: findings about a finished run that the user should
// check, shown after the run without changing the listing, the console or the
// exit status.
#pragma once

#include <string>
#include <vector>

#include "model/hill.h"
#include "profiles/profile.h"

namespace tarnfit::driver {

// A height counts as above RELIEF when it exceeds it by more than this share of
// RELIEF: measured heights scatter a little above the hill top, but absolute
// elevations in place of heights above the base lie far above it.
inline constexpr double kHeightAboveReliefShare = 0.1;

// EXPO or SCALE counts as ended at a limit when it lies within this share of
// the limit's size of it. Pressed against a limit, the search ends within a few
// parts in ten thousand of it (its steps shrink with what it can still gain);
// a best value inside the limits seldom comes that close to one.
inline constexpr double kAtLimitShare = 1e-3;

// The notes on the fit of `profile` that ended with `misfit` (the search's best
// value) and `params` (RELIEF, AXMAX, EXPO, SCALE found), one line each, each
// saying what to check, in this order: a misfit that is not a number or is
// infinite; EXPO, then SCALE, at one of its limits; heights above RELIEF;
// distances below zero; distances beyond a positive AXMAX. None for a
// plausible fit. The
// lines carry no prefix; the program shows each as "tarnfit: note: LINE".
std::vector<std::string> doubtful_fit_notes(const Profile& profile, float misfit,
                                            const model::Parameters<float>& params);

}  // namespace tarnfit::driver
