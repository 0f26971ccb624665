// The file errors of a run (exit status 2).
#pragma once

#include <string>

#include "errors/error.h"

namespace tarnfit::io {

// A file could not be opened, read or written, or its content is not what the
// run needs. what() reads "FILE: line N: problem" (or "FILE: problem" when no
// line applies); the program prefixes "tarnfit: " and exits with status 2.
class FileError : public Error {
 public:
  FileError(const std::string& file, long line, const std::string& problem)
      : Error(line > 0 ? file + ": line " + std::to_string(line) + ": " + problem : file + ": " + problem, file, line) {
  }
};

}  // namespace tarnfit::io
