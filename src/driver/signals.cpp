#include "driver/signals.h"

#include <cstddef>

namespace tarnfit::driver {
namespace {

constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by the run: lock-free atomics are the only
// objects that a handler may touch safely.
std::atomic<bool> stop_requested{false};
std::atomic<int> first_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int number) {
  int none = 0;
  first_signal.compare_exchange_strong(none, number);
  stop_requested.store(true);
}

}  // namespace

RunSignals::RunSignals() {
  stop_requested.store(false);
  first_signal.store(0);
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) sigaddset(&action.sa_mask, number);
  // SA_RESTART: a signal during a write or a read does not make it fail.
  // (SA_RESETHAND is the sign bit of the int that sa_flags is.)
  action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESTART) | static_cast<unsigned>(SA_RESETHAND));
  for (std::size_t i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &previous_[i]);
}

RunSignals::~RunSignals() {
  for (std::size_t i = 0; i < 3; ++i) sigaction(kStopSignals[i], &previous_[i], nullptr);
}

const std::atomic<bool>& RunSignals::cancel() const { return stop_requested; }

int RunSignals::signal_number() const { return first_signal.load(); }

const char* signal_name(int number) {
  switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tarnfit::driver
