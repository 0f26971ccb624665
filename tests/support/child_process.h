// Runs a program in a child process the way a user meets it: a real pipe on
// standard output that its reader may close early, real resource limits, a
// real signal, closed standard descriptors, /dev hidden in a mount namespace of
// the child's own.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnfit::testing {

struct ChildOptions {
  std::vector<std::string> arguments{};
  // Resource limits set in the child; the signals they raise keep their
  // default action (a file size limit kills with SIGXFSZ unless the program
  // ignores it).
  std::optional<rlim_t> file_size_limit{};      // RLIMIT_FSIZE, bytes
  std::optional<rlim_t> address_space_limit{};  // RLIMIT_AS, bytes
  // The parent closes its end of the standard output pipe after reading this
  // many bytes (0: before the child writes anything, as `| true` does).
  std::optional<std::size_t> stdout_bytes_read{};
  // Sent once standard output has shown `signal_after_output` (the run has
  // reached the search).
  int signal = 0;
  std::string signal_after_output{};
  std::vector<int> closed_descriptors{};  // of 0, 1 and 2, closed before the program starts
  bool hide_dev = false;                  // an empty /dev in a mount namespace of the child
  // Not empty: standard input is a pipe that the parent writes these pieces
  // into, `input_pause` between two pieces, and then closes (unless
  // `keep_input_open`, which leaves it open until the child ends).
  std::vector<std::string> input{};
  std::chrono::milliseconds input_pause{0};
  bool keep_input_open = false;
  // Sent `signal_after` after the start, whatever the output (with `signal`).
  std::optional<std::chrono::milliseconds> signal_after{};
  // Not empty: sent once the child holds this file (in `dir`) open, as
  // /proc/PID/fd shows (with `signal`): a program then waits on a FIFO.
  std::string signal_when_open{};
  // Standard error is a terminal (a pseudo-terminal whose master the parent
  // reads into `err`), as the program meets it in a user's shell.
  bool stderr_on_terminal = false;
};

struct ChildOutcome {
  int exit_status = -1;  // -1: ended by a signal (see `killed_by`) or did not start
  int killed_by = 0;
  bool timed_out = false;
  bool set_up_failed = false;  // the child could not be set up as asked (exit 125 before the program)
  std::string out;             // what the parent read of standard output
  std::string err;
};

// Runs `binary` in `dir`. A child that runs longer than two minutes is killed.
ChildOutcome run_child(const std::string& binary, const std::string& dir, const ChildOptions& options = {});

// Waits until process `pid` has a handler of its own for `signal` (the mask
// of caught signals in /proc/PID/status), so that a signal sent after it meets
// the program's handling, however slowly the program starts; false when that
// is not so within `within` or the process has gone.
bool wait_until_caught(pid_t pid, int signal, std::chrono::milliseconds within);

// Whether this process can make mount namespaces (and so mount a tmpfs of its
// own); the reason when it cannot.
std::optional<std::string> cannot_mount_reason();

// A tmpfs of `size` bytes mounted on a fresh scratch directory in a private
// mount namespace of this test process, unmounted when the object goes.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// Whether the tests run under AddressSanitizer (which reserves terabytes of
// address space, so that an address space limit stops it at once).
bool under_address_sanitizer();

// The least address-space limit, in MiB above `fails` and at most `works`,
// at which `runs_whole(limit in bytes)` holds (a run under it gives its whole
// output), found by bisection: so that a test's limits follow the size of the
// binary and its libraries. Nothing where it does not hold at `works`.
std::optional<rlim_t> least_limit_mib(const std::function<bool(rlim_t bytes)>& runs_whole, rlim_t fails = 8,
                                      rlim_t works = 4096);

}  // namespace tarnfit::testing
