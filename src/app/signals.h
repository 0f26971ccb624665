// The signals of a program's run: SIGINT, SIGTERM and SIGHUP ask the work to
// stop (each program then keeps what it has finished, says so and exits with
// 128 + the signal's number); SIGPIPE and SIGXFSZ are ignored (process.h), so
// that a closed pipe or the file size limit makes the write fail (EPIPE,
// EFBIG) and the program reports it as a write error instead of being killed.
#pragma once

#include <atomic>
#include <csignal>

#include "driver/stop_request.h"

namespace tarnfit::app {

// Holds the stop signals' handlers for its lifetime and restores the earlier
// dispositions afterwards. A handler can reach only static storage, so there is
// one flag per process: make one RunSignals at a time. Each handler acts once
// (SA_RESETHAND): a second Ctrl-C ends a run that does not stop at once. The
// handler also writes a byte to a pipe of its own, whose reading end
// (request().wake_fd) lets a read that waits for input wait for the stop too,
// on whichever thread the signal arrives.
class RunSignals {
 public:
  RunSignals();
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // Becomes true at the first stop signal.
  const std::atomic<bool>& cancel() const;
  // The number of the first stop signal that arrived, 0 while none has.
  int signal_number() const;
  // The flag, the signal and the wake-up descriptor for the work.
  driver::StopRequest request() const;
  // Stops the work as a signal would, without one (signal_number() stays 0):
  // for a fault that ends the work, such as an output that cannot be written.
  void stop_without_signal();

 private:
  struct sigaction previous_[3];
  int wake_[2] = {-1, -1};
};

using driver::signal_name;

}  // namespace tarnfit::app
