// The input file: opened read-only (it must exist and be a regular file) and
// read whole, before anything else of a run happens.
#pragma once

#include <string>

namespace tarnfit::io {

inline constexpr const char* kInputName = "tarnfit.inp";

// The bytes of the file at `path`. Errors are io::FileError naming `name`: a
// missing, unreadable or non-regular file, and a read that fails (naming the
// line it failed in).
std::string read_input_file(const std::string& path, const std::string& name = kInputName);

// The input file at `path` open for reading, with the checks of
// read_input_file; closed when the object goes. Errors name `name`.
class OpenInputFile {
 public:
  explicit OpenInputFile(const std::string& path, const std::string& name = kInputName);
  ~OpenInputFile();
  OpenInputFile(const OpenInputFile&) = delete;
  OpenInputFile& operator=(const OpenInputFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tarnfit::io
