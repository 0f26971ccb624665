// The floating-point environment of a fit on the calling thread, and the
// caller's own back afterwards: Python, numpy and whatever else the host
// process runs keep their rounding, traps and flags.
#pragma once

#include <cfenv>

#include "clock/fpenv.h"

namespace tarnfit::python {

class FloatingPointGuard {
 public:
  FloatingPointGuard() {
    std::fegetenv(&saved_);
    clock::set_up_floating_point();
  }
  ~FloatingPointGuard() { std::fesetenv(&saved_); }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace tarnfit::python
