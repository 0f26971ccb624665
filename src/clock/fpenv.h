// Non-stop IEEE arithmetic for a fit, set per thread.
#pragma once

#include <cfenv>

namespace tarnfit::clock {

// Masks every floating-point trap, selects a 53-bit significand for x87
// arithmetic and rounding to nearest, on the calling thread.
void set_up_floating_point();

// Sets up the floating-point environment of the calling thread for a fit and
// gives the caller's environment (modes and flags) back when it goes out of
// scope, however the fit ends. Every thread that fits makes one first.
class FloatingPointGuard {
 public:
  FloatingPointGuard();
  ~FloatingPointGuard();
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  std::fenv_t saved_{};
};

}  // namespace tarnfit::clock
