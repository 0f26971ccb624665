#include "io/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/errors.h"

namespace tarnfit::io {
namespace {

std::string system_error(int error) { return std::strerror(error); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A token as it may appear in a message: at most 40 characters, unprintable bytes
// shown as \xNN.
std::string printable(std::string_view token) {
  std::string text;
  for (std::size_t i = 0; i < token.size() && i < 40; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    }
  }
  if (token.size() > 40) text += "...";
  return text;
}

}  // namespace

namespace {

// Whether `token` is a free-format real: an optional sign, digits with an
// optional point (at least one digit), an optional exponent letter E, e, D or d
// with an optional sign and at least one digit. Checked first, so that words
// such as "nan", "inf" or hexadecimal forms that the library would accept are
// refused.
bool is_free_format_real(std::string_view token) {
  std::size_t i = 0;
  const auto digits_from = [&token, &i] {
    const std::size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i - start;
  };
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  std::size_t digits = digits_from();
  if (i < token.size() && token[i] == '.') {
    ++i;
    digits += digits_from();
  }
  if (digits == 0) return false;
  if (i < token.size() && (token[i] == 'E' || token[i] == 'e' || token[i] == 'D' || token[i] == 'd')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits_from() == 0) return false;
  }
  return i == token.size();
}

// The value of a free-format real by strtof, which rounds correctly to single
// precision (the C locale is in force: the program never changes it). An
// overflow is refused; an underflow keeps the subnormal or zero value that
// strtof gives.
void parse_by_strtof(std::string_view token, float& value, bool& out_of_range) {
  std::string text;
  for (const char c : token) {
    if (c == 'D' || c == 'd' || c == 'E') {
      text += 'e';
    } else if (c != '+' || !text.empty()) {
      text += c;
    }
  }
  errno = 0;
  const float parsed = std::strtof(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(parsed)) {
    out_of_range = true;
    return;
  }
  value = parsed;
}

}  // namespace

bool parse_real(std::string_view token, float& value, bool& out_of_range) {
  out_of_range = false;
  if (!is_free_format_real(token)) return false;
  // std::from_chars gives the same correctly rounded value as strtof, without
  // copying the token, for what it takes: no leading "+", no D exponent, and a
  // value within the range of single precision. The rest goes to strtof.
  const std::string_view plain = token.front() == '+' ? token.substr(1) : token;
  if (plain.find_first_of("Dd") == std::string_view::npos) {
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    if (error == std::errc{} && end == plain.data() + plain.size()) {
      value = parsed;
      return true;
    }
  }
  parse_by_strtof(token, value, out_of_range);
  return true;
}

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

bool InputFile::next_record() {
  record_.clear();
  int c = 0;
  bool any = false;
  while ((c = getc_unlocked(file_.get())) != EOF) {
    any = true;
    if (c == '\n') break;
    record_ += static_cast<char>(c);
  }
  if (std::ferror(file_.get())) {
    ++line_number_;
    fail("cannot read: " + system_error(errno));
  }
  if (!any) return false;
  ++line_number_;
  if (!record_.empty() && record_.back() == '\r') record_.pop_back();
  return true;
}

std::string InputFile::read_title() {
  if (!next_record()) {
    ++line_number_;
    fail("the file is empty: the first record must be the run title");
  }
  std::string title = record_.substr(0, 60);
  title.resize(60, ' ');
  return title;
}

void InputFile::skip_record(const char* what) {
  if (!next_record()) {
    ++line_number_;
    fail(std::string("the file ends before the ") + what);
  }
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
  std::size_t found = 0;
  while (found < values.size()) {
    if (!next_record()) return false;
    std::size_t pos = 0;
    const std::size_t end = record_.size();
    bool after_value = false;
    while (found < values.size()) {
      while (pos < end && is_blank(record_[pos])) ++pos;
      if (after_value && pos < end && record_[pos] == ',') {
        ++pos;
        while (pos < end && is_blank(record_[pos])) ++pos;
      }
      if (pos >= end) break;
      const std::size_t start = pos;
      while (pos < end && !is_blank(record_[pos]) && record_[pos] != ',') ++pos;
      const std::string_view token(record_.data() + start, pos - start);
      std::string context = item > 0 ? std::string(what) + " " + std::to_string(item) : std::string(what);
      if (token.empty()) fail("empty value before a comma (reading the " + context + ")");
      bool out_of_range = false;
      if (!parse_real(token, values[found], out_of_range)) {
        fail("\"" + printable(token) + "\" is not a number (reading the " + context + ")");
      }
      if (out_of_range) {
        fail("\"" + printable(token) + "\" is beyond the range of single precision (reading the " + context + ")");
      }
      ++found;
      after_value = true;
    }
  }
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
