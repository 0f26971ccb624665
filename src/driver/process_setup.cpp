#include "driver/process_setup.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tarnfit::driver {

void occupy_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder < 0) return;
    if (placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

}  // namespace tarnfit::driver
