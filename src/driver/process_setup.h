// Process set-up of the program, before its run.
#pragma once

namespace tarnfit::driver {

// Gives each of the descriptors 0, 1 and 2 that the process was started without
// a placeholder (/dev/null, read-only), so that the run's own files never take
// these numbers: console text and messages cannot land in the listing, and a
// write to standard output still fails as it would on the closed descriptor.
// Returns 0, or the error (errno) of opening /dev/null when one was closed and
// no placeholder can be had: the run must not go on then.
int occupy_standard_descriptors();

}  // namespace tarnfit::driver
