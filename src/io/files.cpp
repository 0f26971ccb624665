#include "io/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/errors.h"
#include "io/real_scanner.h"

namespace tarnfit::io {
namespace {

std::string system_error(int error) { return std::strerror(error); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ---------------------------------------------------------------- input file

InputFile::InputFile(const std::string& name) : name_(name), file_(nullptr, &std::fclose) {
  // Without waiting: a FIFO in place of the file would otherwise block the open
  // until some other process writes to it.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::string problem = "cannot open: " + system_error(error);
    if (error == ENOENT) problem += " (the input file must be in the working directory)";
    throw FileError(name_, 0, problem);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw FileError(name_, 0, "is not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_.reset(::fdopen(fd, "r"));
  if (!file_) {
    const int error = errno;
    ::close(fd);
    throw FileError(name_, 0, "cannot open: " + system_error(error));
  }
}

void InputFile::fail(const std::string& problem) const { throw FileError(name_, line_number_, problem); }

int InputFile::get() {
  const int c = getc_unlocked(file_.get());
  if (c == EOF && std::ferror(file_.get())) {
    const int error = errno;
    if (!in_record_) ++line_number_;
    fail("cannot read: " + system_error(error));
  }
  return c;
}

bool InputFile::begin_record() {
  if (in_record_) skip_rest_of_record();
  const int c = get();
  if (c == EOF) return false;
  ungetc(c, file_.get());
  ++line_number_;
  in_record_ = true;
  return true;
}

int InputFile::next_in_record() {
  if (!in_record_) return kRecordEnd;
  const int c = get();
  if (c == '\r') {
    // A carriage return before the line end belongs to the line end.
    const int after = get();
    if (after == '\n' || after == EOF) {
      in_record_ = false;
      return kRecordEnd;
    }
    ungetc(after, file_.get());
    return c;
  }
  if (c == '\n' || c == EOF) {
    in_record_ = false;
    return kRecordEnd;
  }
  return c;
}

void InputFile::skip_rest_of_record() {
  while (in_record_) {
    const int c = get();
    if (c == '\n' || c == EOF) in_record_ = false;
  }
}

std::string InputFile::read_title() {
  if (!begin_record()) {
    ++line_number_;
    fail("the file is empty: the first record must be the run title");
  }
  std::string title;
  title.reserve(kTitleColumns);
  for (int c; title.size() < kTitleColumns && (c = next_in_record()) != kRecordEnd;) title += static_cast<char>(c);
  skip_rest_of_record();
  title.resize(kTitleColumns, ' ');
  return title;
}

void InputFile::skip_record(const char* what) {
  if (!begin_record()) {
    ++line_number_;
    fail(std::string("the file ends before the ") + what);
  }
  skip_rest_of_record();
}

float InputFile::read_value(const char* what) {
  float value = 0.0f;
  if (!read_values(std::span<float>(&value, 1), what, 0)) {
    ++line_number_;
    fail(std::string("the file ends before the ") + what);
  }
  return value;
}

bool InputFile::read_values(std::span<float> values, const char* what, long item) {
  // Read a character at a time: a record costs no memory beyond the values in
  // it, however long it is. What follows the last value needed is passed over.
  auto context = [&] { return item > 0 ? std::string(what) + " " + std::to_string(item) : std::string(what); };
  std::size_t found = 0;
  while (found < values.size()) {
    if (!begin_record()) return false;
    bool after_value = false;
    while (found < values.size()) {
      int c = next_in_record();
      while (c != kRecordEnd && is_blank(static_cast<char>(c))) c = next_in_record();
      if (after_value && c == ',') {
        c = next_in_record();
        while (c != kRecordEnd && is_blank(static_cast<char>(c))) c = next_in_record();
      }
      if (c == kRecordEnd) break;
      RealScanner token;
      while (c != kRecordEnd && !is_blank(static_cast<char>(c)) && c != ',') {
        token.add(static_cast<char>(c));
        c = next_in_record();
      }
      // The character that ended the token is the next one's to read.
      if (c != kRecordEnd) ungetc(c, file_.get());
      if (token.empty()) fail("empty value before a comma (reading the " + context() + ")");
      switch (token.finish(values[found])) {
        case RealScanner::Outcome::kNotANumber:
          fail("\"" + token.shown() + "\" is not a number (reading the " + context() + ")");
        case RealScanner::Outcome::kOutOfRange:
          fail("\"" + token.shown() + "\" is beyond the range of single precision (reading the " + context() + ")");
        case RealScanner::Outcome::kValue:
          break;
      }
      ++found;
      after_value = true;
    }
  }
  skip_rest_of_record();
  return true;
}

// -------------------------------------------------------------- listing file

ListingFile::ListingFile(const std::string& name) : name_(name) {
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      // The line of the first byte not written. The listing keeps the whole lines
      // written before, not a piece of that line (as far as the file system
      // allows; the message names the line either way). Nothing more is tried.
      const auto written = buffer_.begin() + static_cast<std::ptrdiff_t>(done);
      const auto complete_lines = std::count(buffer_.begin(), written, '\n');
      const auto last_line_end = std::find(std::make_reverse_iterator(written), buffer_.rend(), '\n');
      const auto complete_bytes = static_cast<off_t>(buffer_.rend() - last_line_end);
      if (complete_bytes < static_cast<off_t>(done)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, complete_size_ + complete_bytes);
      }
      buffer_.clear();
      throw FileError(name_, lines_on_disk_ + complete_lines + 1, "cannot write: " + system_error(error));
    }
    done += static_cast<std::size_t>(n);
  }
  complete_size_ += static_cast<off_t>(buffer_.size());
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

// ------------------------------------------------------- standard descriptors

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

// ------------------------------------------------------------------- console

Console::~Console() {
  if (line_open_) std::fputc('\n', stream_);
  std::fflush(stream_);
}

void Console::put(std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    throw FileError("standard output", 0, "cannot write: " + system_error(errno));
  }
}

void Console::record(std::string_view text) {
  const char control = text.empty() ? ' ' : text.front();
  if (control == '+') {
    put(line_open_ ? "\r" : "");
  } else {
    if (line_open_) put("\n");
    if (control == '0') put("\n");
    if (control == '1') put("\f");
  }
  if (!text.empty()) put(text.substr(1));
  line_open_ = true;  // the line's end follows with the next record
}

void Console::flush() {
  if (std::fflush(stream_) != 0) throw FileError("standard output", 0, "cannot write: " + system_error(errno));
}

void Console::finish() {
  if (line_open_) {
    line_open_ = false;
    put("\n");
  }
  flush();
}

}  // namespace tarnfit::io
