/*
 * Supplies the file, directory, process and clock helpers that tests build on. ScratchDir and
 * InDirectory tie a temporary directory and the working directory to object lifetimes. run_program
 * uses a ScratchDir of its own to capture a child's output, which read_file loads once the child
 * has ended. FakeTime keeps its time as a count of seconds and turns it into date and time text at
 * each reading.
 */
#include "support/scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnfit::testing {

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, without an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string test_name(std::string name) {
  for (char& c : name) {
    if (c == '-' || c == '.') c = '_';
  }
  return name;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open also leaves the stream in a failed state, so this one test covers it too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::set<std::string> folder_entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

bool file_exists(const std::string& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnfit-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the final name
  // is known only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overloads taking an error code keep a failed cleanup from throwing out of the destructor.
  std::error_code error;
  // Give back write permission that a test may have taken away, then remove.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

InDirectory::InDirectory(const std::string& dir) : previous_(std::filesystem::current_path().string()) {
  // The working directory belongs to the whole process, so this affects all threads, and nested
  // objects must end in reverse order.
  std::filesystem::current_path(dir);
}

InDirectory::~InDirectory() {
  std::error_code error;
  std::filesystem::current_path(previous_, error);
}

ProcessResult run_program(const std::string& binary, const std::string& dir, const std::string& argument) {
  return run_program(binary, dir, argument.empty() ? std::vector<std::string>{} : std::vector<std::string>{argument});
}

ProcessResult run_program(const std::string& binary, const std::string& dir,
                          const std::vector<std::string>& arguments) {
  // These pointers borrow from binary and arguments, which outlive the call; execv requires the
  // closing null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ScratchDir capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Output goes to files, so the parent can wait before reading; a full pipe would block the
    // child. They are opened before chdir, while a relative binary path is resolved after it, from
    // dir.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips destructors and stdio flushing, so the child neither removes the capture
    // directory nor repeats the parent's buffered output. Failed setup or a failed execv shows up
    // as status 127.
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProcessResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

ProcessResult run_tarnfit(const std::string& dir) { return run_program(TARNFIT_BINARY, dir); }

void FakeTime::set(const std::string& date, const std::string& time) {
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0: "20031102" becomes 103, 10 and 2.
  parts.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  parts.tm_mon = std::stoi(date.substr(4, 2)) - 1;
  parts.tm_mday = std::stoi(date.substr(6, 2));
  parts.tm_hour = std::stoi(time.substr(0, 2));
  parts.tm_min = std::stoi(time.substr(2, 2));
  parts.tm_sec = std::stoi(time.substr(4, 2));
  // Reading the fields as UTC keeps the machine's time zone and daylight saving out of the result.
  seconds_since_epoch_ = static_cast<std::int64_t>(::timegm(&parts));
  milliseconds_ = time.size() >= 10 ? time.substr(7, 3) : "000";
}

void FakeTime::advance(std::int64_t seconds) { seconds_since_epoch_ += seconds; }

clock::PlatformTime FakeTime::now() {
  ++calls;
  const auto when = static_cast<std::time_t>(seconds_since_epoch_);
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char date[32];
  char time[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d.%s", parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds_.c_str());
  clock::PlatformTime result;
  std::copy_n(date, 8, result.date.begin());
  std::copy_n(time, 10, result.time.begin());
  // The step follows the reading, so the first call returns the time as set. With a step of 1,
  // 20031102 235959 is followed by 20031103 000000.
  seconds_since_epoch_ += advance_per_call;
  return result;
}

}  // namespace tarnfit::testing
