/*
 * Opens the input file, refuses anything but a regular file, and reads it whole into a string.
 * OpenInputFile owns the descriptor, and read_input_file holds one for the length of its loop, so
 * the descriptor is closed on return and on a throw alike.
 */
#include "io/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/errors.h"

namespace tarnfit::io {
OpenInputFile::OpenInputFile(const std::string& path, const std::string& name) {
  // Without waiting: a FIFO in place of the file would otherwise block the open
  // until some other process writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since building the message may change errno.
    const int error = errno;
    std::string problem = std::string("cannot open: ") + std::strerror(error);
    if (error == ENOENT) problem += " (the input file must be in the working directory)";
    throw FileError(name, 0, problem);
  }
  struct stat info {};
  // Checks the open descriptor, not the path, so the file examined is the one read. The destructor
  // does not run when a constructor throws, hence the explicit close.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw FileError(name, 0, "is not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
}

OpenInputFile::~OpenInputFile() { ::close(fd_); }

std::string read_input_file(const std::string& path, const std::string& name) {
  const OpenInputFile file(path, name);
  const int fd = file.fd();
  struct stat info {};
  ::fstat(fd, &info);

  std::string text;
  // The size is only a hint for the allocation; the loop reads until read gives 0, whatever the
  // size was.
  text.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The line that the failed read was to continue.
      const int error = errno;
      const auto line = std::count(text.begin(), text.end(), '\n') + 1;
      throw FileError(name, static_cast<long>(line), std::string("cannot read: ") + std::strerror(error));
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tarnfit::io
