// Non-stop IEEE arithmetic for the whole run.
#pragma once

namespace tarnfit::clock {

// Masks every floating-point trap, selects a 53-bit significand for x87
// arithmetic and rounding to nearest. Called once, first of all.
void set_up_floating_point();

}  // namespace tarnfit::clock
