// A stop asked for from outside the work, as the programs' signal handling
// gives it (app/signals.h).
#pragma once

#include <atomic>
#include <csignal>

namespace tarnfit::driver {

// The flag that the work watches, the number of the signal that set it, and a
// descriptor that becomes readable at the stop, so that a read waiting for
// input can wait for the stop as well. Empty: no stop can come.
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
