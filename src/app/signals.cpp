#include "app/signals.h"

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <unistd.h>

namespace tarnfit::app {
namespace {

constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by the run: lock-free atomics are the only
// objects that a handler may touch safely.
std::atomic<bool> stop_requested{false};
std::atomic<int> first_signal{0};
std::atomic<int> wake_write_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int number) {
  int none = 0;
  first_signal.compare_exchange_strong(none, number);
  stop_requested.store(true);
  const int saved_errno = errno;
  if (const int fd = wake_write_fd.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

RunSignals::RunSignals() {
  stop_requested.store(false);
  first_signal.store(0);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  wake_write_fd.store(wake_[1]);
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) sigaddset(&action.sa_mask, number);
  // SA_RESTART: a signal during a write or a read does not make it fail (a
  // read that waits for input waits for the wake-up descriptor as well).
  // (SA_RESETHAND is the sign bit of the int that sa_flags is.)
  action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESTART) | static_cast<unsigned>(SA_RESETHAND));
  for (std::size_t i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &previous_[i]);
}

RunSignals::~RunSignals() {
  for (std::size_t i = 0; i < 3; ++i) sigaction(kStopSignals[i], &previous_[i], nullptr);
  wake_write_fd.store(-1);
  for (const int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

const std::atomic<bool>& RunSignals::cancel() const { return stop_requested; }

int RunSignals::signal_number() const { return first_signal.load(); }

void RunSignals::stop_without_signal() {
  stop_requested.store(true);
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
}

driver::StopRequest RunSignals::request() const { return {&stop_requested, &first_signal, wake_[0]}; }

}  // namespace tarnfit::app
