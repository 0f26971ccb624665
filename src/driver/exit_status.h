// The exit statuses of every program of tarnfit, in one place.
#pragma once

namespace tarnfit {

inline constexpr int kExitNormal = 0;
// tarnfit: stop code 1 from the clock, as the listing's layout prescribes.
inline constexpr int kExitStopCode1 = 1;
// An error: one line "PROGRAM: ..." on standard error.
inline constexpr int kExitError = 2;
// A stop by a signal: 128 + its number, as the shells report a process that a
// signal ended.
inline constexpr int kExitSignalBase = 128;

}  // namespace tarnfit
