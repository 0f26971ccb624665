// How a fit ends early besides a file error: stop code 1 from the clock, and a
// cancellation asked for by the caller.
#pragma once

#include <exception>

namespace tarnfit::driver {

// Stop code 1: the run ends at once after the digit conversion's error line.
class StopRun : public std::exception {
 public:
  explicit StopRun(int code) : code_(code) {}
  int code() const noexcept { return code_; }
  const char* what() const noexcept override { return "stop"; }

 private:
  int code_;
};

// The caller's cancel flag was found set at an evaluation of the search.
class FitCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the fit was cancelled"; }
};

}  // namespace tarnfit::driver

namespace tarnfit::io {
// The name under which the programs built on the fit entry catch stop code 1.
using StopRun = driver::StopRun;
}  // namespace tarnfit::io
