/*
 * Checks the stop, polls without a timeout and reads, looping until there is a result to return.
 */
#include "io/wait_read.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace tarnfit::io {

ssize_t read_or_stop(int fd, char* buffer, std::size_t size, const std::atomic<bool>* stop, int wake_fd) {
  for (;;) {
    if (stop != nullptr && stop->load()) return kReadStopped;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    if (::poll(waits, count, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (waits[0].revents == 0) continue;  // the stop: seen above
    // Reached on POLLHUP or POLLERR too, so that the read itself reports the end or the error.
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
  }
}

}  // namespace tarnfit::io
