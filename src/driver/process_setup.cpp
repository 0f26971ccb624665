/*
 * Walks descriptors 0 to 2 upwards and opens /dev/null on each closed one, saving errno before
 * close can overwrite it.
 */
#include "driver/process_setup.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tarnfit::driver {

int occupy_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder < 0) return errno;
    // open returns the lowest free number, so it normally is fd already.
    if (placeholder != fd) {
      const bool placed = ::dup2(placeholder, fd) == fd;
      const int error = errno;
      ::close(placeholder);
      if (!placed) return error;
    }
  }
  return 0;
}

}  // namespace tarnfit::driver
