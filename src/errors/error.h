// The errors that tarnfit's layers throw, on one base, so that a caller can
// catch every error of the library in one place and learn the file and line
// it is about where they apply.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tarnfit {

// The base of every error of tarnfit. what() is the whole message after the
// program's name ("FILE: line N: what is wrong", "system clock: ..."); file()
// names the file it is about (empty when none does) and line() the line in it,
// counted from 1 (0 when no line applies).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string file = {}, long line = 0)
      : std::runtime_error(message), file_(std::move(file)), line_(line) {}
  const std::string& file() const noexcept { return file_; }
  long line() const noexcept { return line_; }

 private:
  std::string file_;
  long line_;
};

// Stop code 1: the clock delivered a character that is not a digit; the run ends
// at once after the digit conversion's error line.
class StopRun : public Error {
 public:
  explicit StopRun(int code)
      : Error("stop code " + std::to_string(code) + ": the clock delivered a character that is not a digit"),
        code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// The caller's cancel flag was found set at an evaluation of the search, or
// while the input was read.
class FitCancelled : public Error {
 public:
  FitCancelled() : Error("the fit was cancelled") {}
};

}  // namespace tarnfit
