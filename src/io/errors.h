// The file errors of a run (exit status 2).
#pragma once

#include <stdexcept>
#include <string>

namespace tarnfit::io {

// A file could not be opened, read or written, or its content is not what the
// run needs. what() reads "FILE: line N: problem" (or "FILE: problem" when no
// line applies); the program prefixes "tarnfit: " and exits with status 2.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& file, long line, const std::string& problem)
      : std::runtime_error(line > 0 ? file + ": line " + std::to_string(line) + ": " + problem
                                    : file + ": " + problem) {}
};

}  // namespace tarnfit::io
