// Helpers shared by the tests: scratch directories, running the tarnfit program
// in a child process, and clock sources whose time the test sets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"

namespace tarnfit::testing {

std::string read_file(const std::string& path);

// A folder or file name as a test name: '-' and '.' become '_'.
std::string test_name(std::string name);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
// The names in a folder: what a test compares with the files it expects, to
// show that a program left nothing else (no scratch files).
std::set<std::string> folder_entries(const std::string& dir);

// A fresh empty directory below the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `dir` the working directory until the object goes.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string previous_;
};

struct ProcessResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the program `binary` without arguments (or with `argument` when it is not
// empty) with `dir` as its working directory.
ProcessResult run_program(const std::string& binary, const std::string& dir, const std::string& argument = "");
// The same with any arguments, empty ones included.
ProcessResult run_program(const std::string& binary, const std::string& dir, const std::vector<std::string>& arguments);

// Runs the built tarnfit program with `dir` as its working directory.
ProcessResult run_tarnfit(const std::string& dir);

// A clock source that returns the date and time the test sets, each second
// advanced by `advance_per_call` after every reading.
class FakeTime final : public clock::LocalTimeSource {
 public:
  FakeTime(std::string date = "20031102", std::string time = "120000.000") { set(date, time); }
  void set(const std::string& date, const std::string& time);
  // Moves the time on by whole seconds, carrying into the date.
  void advance(std::int64_t seconds);
  clock::PlatformTime now() override;
  std::int64_t advance_per_call = 0;
  std::int64_t calls = 0;

 private:
  std::int64_t seconds_since_epoch_ = 0;  // of the set local time, read as UTC
  std::string milliseconds_ = "000";
};

// A clock source that returns the platform texts exactly as the test gives them,
// digits or not: date "YYYYMMDD", time "hhmmss.sss".
class RawTime final : public clock::LocalTimeSource {
 public:
  RawTime(std::string_view date, std::string_view time) { set(date, time); }
  void set(std::string_view date, std::string_view time) {
    std::copy_n(date.begin(), std::min(date.size(), value_.date.size()), value_.date.begin());
    std::copy_n(time.begin(), std::min(time.size(), value_.time.size()), value_.time.begin());
  }
  clock::PlatformTime now() override { return value_; }

 private:
  clock::PlatformTime value_;
};

}  // namespace tarnfit::testing
