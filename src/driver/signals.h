// The signals of a run: SIGINT, SIGTERM and SIGHUP ask the run to stop at its
// next trial (the program then finishes the listing with the lines made so far
// and exits with 128 + the signal's number); SIGPIPE and SIGXFSZ are ignored,
// so that a closed pipe or the file size limit makes the write fail (EPIPE,
// EFBIG) and the run reports it as a write error instead of being killed.
#pragma once

#include <atomic>
#include <csignal>

namespace tarnfit::driver {

// Holds the stop signals' handlers for its lifetime and restores the earlier
// dispositions afterwards. A handler can reach only static storage, so there is
// one flag per process: make one RunSignals at a time. Each handler acts once
// (SA_RESETHAND): a second Ctrl-C ends a run that does not stop at once.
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

 private:
  struct sigaction previous_[3];
};

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other number.
const char* signal_name(int number);

// Ignores SIGPIPE and SIGXFSZ for the rest of the process (and for nothing it
// starts: the program starts no other).
void ignore_write_signals();

}  // namespace tarnfit::driver
