#include "io/console.h"

#include <cerrno>
#include <cstring>

#include "io/errors.h"

namespace tarnfit::io {
namespace {

[[noreturn]] void fail_to_write(int error) {
  throw FileError("standard output", 0, std::string("cannot write: ") + std::strerror(error));
}

}  // namespace

Console::~Console() {
  if (control_.line_open()) std::fputc('\n', stream_);
  std::fflush(stream_);
}

void Console::put(std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) fail_to_write(errno);
}

void Console::record(std::string_view text) {
  control_.record(text, [this](std::string_view part) { put(part); });
}

void Console::flush() {
  if (std::fflush(stream_) != 0) fail_to_write(errno);
}

void Console::finish() {
  control_.finish([this](std::string_view part) { put(part); });
  flush();
}

}  // namespace tarnfit::io
