// How a fit ends early besides a file error: stop code 1 from the clock, and a
// cancellation asked for by the caller.
#pragma once

#include <atomic>
#include <csignal>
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

// The caller's cancel flag was found set at an evaluation of the search (or
// while an input was read).
class FitCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the fit was cancelled"; }
};

// A stop asked for from outside the work, as the programs' signal handling
// gives it (app/signals.h): the flag that the work watches, the number of the
// signal that set it, and a descriptor that becomes readable at the stop, so
// that a read waiting for input can wait for the stop as well.
struct StopRequest {
  const std::atomic<bool>* flag = nullptr;
  const std::atomic<int>* signal = nullptr;
  int wake_fd = -1;

  bool requested() const { return flag != nullptr && flag->load(); }
  int signal_number() const { return signal != nullptr ? signal->load() : 0; }
};

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other number.
inline const char* signal_name(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace tarnfit::driver

namespace tarnfit::io {
// The name under which the programs built on the fit entry catch stop code 1.
using StopRun = driver::StopRun;
}  // namespace tarnfit::io
