#include "io/listing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "io/errors.h"
#include "io/new_file.h"

namespace tarnfit::io {
namespace {

std::string system_error(int error) { return std::strerror(error); }

}  // namespace

ListingFile::ListingFile(const std::string& path, const std::string& name) : name_(name) {
  // Room for the records up to a flush and a long one after them, made once
  // instead of grown by copies.
  buffer_.reserve(kFlushSize + kLongRecord);
  fd_ = create_new_file(path);
  if (fd_ < 0) {
    const int error = errno;
    if (error == EEXIST) {
      throw FileError(name_, 0, "already exists; remove or rename it first (tarnfit never replaces a listing)");
    }
    throw FileError(name_, 0, "cannot create: " + system_error(error));
  }
}

ListingFile::~ListingFile() {
  if (fd_ < 0) return;
  // The run is ending early (an error or a stop): the lines made so far belong in
  // the listing. A failure to write them can no longer be reported.
  try {
    flush();
  } catch (const FileError&) {
  }
  ::close(fd_);
}

void ListingFile::record(std::string_view text) {
  if (fd_ < 0) throw FileError(name_, 0, "written after it was closed");
  buffer_.append(text);
  buffer_ += '\n';
  ++lines_;
  if (buffer_.size() >= kFlushSize) flush();
}

void ListingFile::flush() {
  std::size_t whole_bytes = 0;
  const int error = write_whole_records(fd_, buffer_, whole_bytes);
  if (error != 0) {
    // The line of the first byte not written. The listing keeps the whole lines
    // written before, not a piece of that line (as far as the file system
    // allows; the message names the line either way). Nothing more is tried.
    const auto whole_end = buffer_.begin() + static_cast<std::ptrdiff_t>(whole_bytes);
    const auto complete_lines = std::count(buffer_.begin(), whole_end, '\n');
    buffer_.clear();
    throw FileError(name_, lines_on_disk_ + complete_lines + 1, "cannot write: " + system_error(error));
  }
  buffer_.clear();
  lines_on_disk_ = lines_;
}

void ListingFile::close() {
  if (fd_ < 0) return;
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw FileError(name_, 0, "cannot complete the file: " + system_error(errno));
}

}  // namespace tarnfit::io
