/*
 * Buffers console text and passes it to a C stream in large pieces. Records go through the line
 * control into put, which fills the buffer; hand_on empties it into the stream. The first error
 * sticks in error_ and turns later writes into no-ops.
 */
#include "io/console.h"

#include <cerrno>
#include <cstring>

#include "io/errors.h"

namespace tarnfit::io {
namespace {

// A failed write whose errno was lost (never expected) still needs a reason.
int error_or_io(int error) { return error != 0 ? error : EIO; }

}  // namespace

// After finish() no line is open, so no second line end is written.
Console::~Console() {
  if (error_ != 0) return;
  if (control_.line_open()) put("\n");
  flush();
}

void Console::put(std::string_view text) {
  if (error_ != 0 || text.empty()) return;
  if (buffer_.size() + text.size() <= buffer_.capacity()) {
    buffer_.append(text);
    return;
  }
  // The buffered text must go out first to keep the bytes in order.
  hand_on();
  if (text.size() <= buffer_.capacity()) {
    buffer_.append(text);
  } else {
    write(text);  // longer than the whole buffer: never expected of a record
  }
}

void Console::write(std::string_view text) {
  if (error_ != 0) return;
  // Cleared so that a stale errno is not taken for this call's reason.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) error_ = error_or_io(errno);
}

void Console::hand_on() {
  if (!buffer_.empty()) write(buffer_);
  buffer_.clear();
}

void Console::report_error() const {
  if (error_ != 0) throw FileError("standard output", 0, std::string("cannot write: ") + std::strerror(error_));
}

void Console::record(std::string_view text) {
  control_.record(text, [this](std::string_view part) { put(part); });
}

void Console::flush() {
  hand_on();
  if (error_ != 0) return;
  errno = 0;
  if (std::fflush(stream_) != 0) error_ = error_or_io(errno);
}

void Console::finish() {
  control_.finish([this](std::string_view part) { put(part); });
  flush();
}

}  // namespace tarnfit::io
