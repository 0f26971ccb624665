/*
 * Creates output files exclusively and writes them through one loop that copes with partial
 * writes. write_new_file chains the whole sequence: create, write, close, and unlink if a write or
 * the close fails. ListingFile calls the first two steps itself and keeps its descriptor open over
 * many flushes, so write_whole_records cannot assume that its records start at offset 0.
 */
#include "io/new_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnfit::io {

int create_new_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder of a path and the name in it.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
  const std::filesystem::path p(path);
  return {p.parent_path().empty() ? std::string(".") : p.parent_path().string(), p.filename().string()};
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0, b_exists = ::stat(b.c_str(), &sb) == 0;
  // If just one of them exists they cannot be the same file, so the folder comparison is left for
  // two missing paths.
  if (a_exists || b_exists) return a_exists && b_exists && same_inode(sa, sb);
  const auto [folder_a, name_a] = folder_and_name(a);
  const auto [folder_b, name_b] = folder_and_name(b);
  return name_a == name_b && ::stat(folder_a.c_str(), &sa) == 0 && ::stat(folder_b.c_str(), &sb) == 0 &&
         same_inode(sa, sb);
}

int write_whole_records(int fd, std::string_view records, std::size_t& whole_bytes) {
  std::size_t done = 0;
  while (done < records.size()) {
    const ssize_t n = ::write(fd, records.data() + done, records.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before fstat, lseek and ftruncate can overwrite errno.
      const int error = n < 0 ? errno : ENOSPC;
      // With "ab\ncd\n" and done = 4, the search back from index 3 finds the line end at 2, so
      // whole_bytes is 3 and one byte is cut.
      const std::size_t last_end = done == 0 ? std::string_view::npos : records.rfind('\n', done - 1);
      whole_bytes = last_end == std::string_view::npos ? 0 : last_end + 1;
      struct stat status {};
      if (whole_bytes < done && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= 0) {
          // Counted back from the current offset, which keeps the records of earlier calls.
          [[maybe_unused]] const int cut = ::ftruncate(fd, end - static_cast<off_t>(done - whole_bytes));
        }
      }
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  whole_bytes = done;
  return 0;
}

std::string already_exists(const std::string& path) {
  return path + ": already exists; remove or rename it first (it is never replaced)";
}

std::string cannot_write(int error) { return std::string("cannot write: ") + std::strerror(error); }

std::string write_new_file(const std::string& path, std::string_view text) {
  const int fd = create_new_file(path);
  if (fd < 0) return errno == EEXIST ? already_exists(path) : path + ": cannot create: " + std::strerror(errno);
  std::size_t whole = 0;
  int error = write_whole_records(fd, text, whole);
  // A close failure counts too, but an earlier write error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  ::unlink(path.c_str());
  return path + ": " + cannot_write(error);
}

}  // namespace tarnfit::io
