#include "app/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "driver/exit_status.h"

// The leak check of LeakSanitizer (in AddressSanitizer builds), which runs at
// exit; absent (null) in other builds.
extern "C" [[gnu::weak]] void __lsan_do_leak_check();

namespace tarnfit::app {

int occupy_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder < 0) return errno;
    if (placeholder != fd) {
      const bool placed = ::dup2(placeholder, fd) == fd;
      const int error = errno;
      ::close(placeholder);
      if (!placed) return error;
    }
  }
  return 0;
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<int> set_up_process(const char* program) {
  ignore_write_signals();
  if (const int error = occupy_standard_descriptors(); error != 0) {
    // Without a placeholder a file could take the number of standard output,
    // and what goes there would go into it. (Shown only when standard error
    // is open, which is then unsure.)
    return fail(program, std::string("standard input, output or error is closed and /dev/null cannot be opened to "
                                     "hold its place: ") +
                             std::strerror(error));
  }
  return std::nullopt;
}

void end_process(int status) {
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  std::_Exit(status);
}

int fail(const char* program, const std::string& message) { return fail(program, message.c_str()); }

int fail(const char* program, const char* message) {
  std::fprintf(stderr, "%s: %s\n", program, message);
  return kExitError;
}

void note(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: note: %s\n", program, message.c_str());
}

}  // namespace tarnfit::app
