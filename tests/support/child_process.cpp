/*
 * Starts a program with chosen descriptors, limits and mounts, and collects what it writes and how
 * it ends. run_child makes the pipes, forks, and lets start_child arrange the child before execv.
 * The parent then polls both output streams while a separate thread feeds the input, so neither
 * side can block the other on a full pipe. The same loop sends the requested signal and enforces
 * the deadline, and the child is reaped once the streams are done. The mount helpers share one way
 * of entering a private namespace.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace tarnfit::testing {
namespace {

// Exit status for a failed step before execv. run_child reports it as set_up_failed, so a program
// that itself exits with 125 would read the same.
constexpr int kSetUpFailed = 125;

// Makes the mount namespace of the calling process its own: a new namespace
// whose mounts no longer propagate to the rest of the system.
bool own_mount_namespace(std::string& error) {
  if (::unshare(CLONE_NEWNS) != 0) {
    error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  // The new namespace starts with copies of the mounts that keep their propagation; without this
  // step a later mount could still reach the system's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error = std::string("making the mounts private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

[[noreturn]] void start_child(const std::string& binary, const std::string& dir, const ChildOptions& options, int in_fd,
                              int out_fd, int err_fd) {
  // The copies made by dup2 lack close-on-exec, so descriptors 0 to 2 survive execv while the pipe
  // ends themselves do not.
  if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(kSetUpFailed);
  if (in_fd >= 0 && ::dup2(in_fd, 0) < 0) ::_exit(kSetUpFailed);
  ::close(out_fd);
  ::close(err_fd);
  if (in_fd >= 0) ::close(in_fd);
  // The default actions, whatever the test process had.
  for (const int number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) ::signal(number, SIG_DFL);
  // Comes before execv, so a relative binary path is resolved in `dir`.
  if (::chdir(dir.c_str()) != 0) ::_exit(kSetUpFailed);
  if (options.hide_dev) {
    std::string error;
    if (!own_mount_namespace(error) || ::mount("none", "/dev", "tmpfs", 0, "size=16k") != 0) ::_exit(kSetUpFailed);
  }
  auto limit = [](int resource, rlim_t value) {
    const rlimit limits{value, value};
    if (::setrlimit(resource, &limits) != 0) ::_exit(kSetUpFailed);
  };
  // Set after the mount work, and as both soft and hard limit, so the program cannot simply raise
  // its soft limit again.
  if (options.file_size_limit) limit(RLIMIT_FSIZE, *options.file_size_limit);
  if (options.address_space_limit) limit(RLIMIT_AS, *options.address_space_limit);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Has to follow the dup2 calls above, which would fill these numbers again.
  for (const int fd : options.closed_descriptors) ::close(fd);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

// The master and the slave of a new pseudo-terminal, both close-on-exec.
std::pair<int, int> open_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
  return {master, slave};
}

// Writes the pieces of the child's input into `fd`, pausing between them,
// then closes it unless asked to keep it open. A child that has gone makes a
// write fail (EPIPE): SIGPIPE is blocked on this thread.
std::thread feed_input(int fd, const ChildOptions& options) {
  // The thread refers to the caller's options, which have to outlive it; run_child joins it before
  // returning.
  return std::thread([fd, &options] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool open = true;
    for (std::size_t i = 0; open && i < options.input.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(options.input_pause);
      const std::string& piece = options.input[i];
      // A write may take only part of a piece: after 4096 of 10000 bytes the next one starts at
      // offset 4096 with 5904 left. EINTR repeats the write; another failure also drops the
      // remaining pieces.
      for (std::size_t done = 0; open && done < piece.size();) {
        const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        open = n > 0;
        if (open) done += static_cast<std::size_t>(n);
      }
    }
    if (!options.keep_input_open) ::close(fd);
  });
}

// Whether process `pid` holds the file `path` (absolute, without links) open.
bool holds_open(pid_t pid, const std::filesystem::path& path) {
  std::error_code error;
  // With the error code, a process that has gone gives an empty listing and so false. A descriptor
  // closed during the scan gives an empty link, which does not match.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error) == path) return true;
  }
  return false;
}

}  // namespace

ChildOutcome run_child(const std::string& binary, const std::string& dir, const ChildOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  // Close-on-exec matters for the parent's ends too: a program that inherited the write end of its
  // own input would never see that input end.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // `| true`: the reader is gone before the child starts (closed here, not
  // after the fork, where a slow parent would let the first writes succeed).
  const bool reader_gone = options.stdout_bytes_read == std::size_t{0};
  if (reader_gone) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (options.stderr_on_terminal) {
    std::tie(err_pipe[0], err_pipe[1]) = open_terminal();
  } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (!options.input.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // Does not return in the child. The parent drops its copies of the write ends next, or its reads
  // would never reach the end of the output.
  if (pid == 0) start_child(binary, dir, options, in_pipe[0], out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::thread feeder;
  if (in_pipe[0] >= 0) {
    ::close(in_pipe[0]);
    feeder = feed_input(in_pipe[1], options);
  }

  ChildOutcome outcome;
  // poll skips negative descriptors, so -1 marks a finished stream, and the loop ends when both
  // are -1. With the reader gone, standard output starts out finished.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  auto close_stdout = [&fds] {
    ::close(fds[0].fd);
    fds[0].fd = -1;
  };

  // No signal requested counts as already sent.
  bool signalled = options.signal == 0;
  std::filesystem::path awaited_open;
  if (!options.signal_when_open.empty()) {
    // The links in /proc show resolved paths, so the awaited one is resolved too; the file has to
    // exist by now.
    awaited_open = std::filesystem::canonical(std::filesystem::path(dir) / options.signal_when_open);
  }
  // Opening a file wakes no poll, hence the 5 ms rounds. For a timed signal the rest is rounded
  // up: 179.6 ms left waits 180, not 179 followed by a spin of zero waits. The cap of 1000 keeps
  // the deadline checked.
  const auto poll_wait = [&] {
    if (!signalled && !awaited_open.empty()) return 5;
    if (signalled || !options.signal_after) return 1000;
    const auto left = started + *options.signal_after - std::chrono::steady_clock::now();
    return static_cast<int>(std::clamp<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 1000));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, poll_wait()) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      std::size_t room = sizeof buffer;
      // Never reads past the limit: with 100000 bytes asked for and 65536 read, room is 34464.
      // Reaching the limit closes the pipe, so room does not become 0 here.
      if (i == 0 && options.stdout_bytes_read) room = std::min(room, *options.stdout_bytes_read - outcome.out.size());
      const ssize_t n = ::read(fds[i].fd, buffer, room);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (i == 0 && options.stdout_bytes_read && outcome.out.size() >= *options.stdout_bytes_read) close_stdout();
      } else {
        ::close(fds[i].fd);
        // A read of 0 is the end of a pipe. A pseudo-terminal's master instead fails with EIO once
        // its slave is closed everywhere, so an error ends the stream as well.
        fds[i].fd = -1;
      }
    }
    // An awaited file takes precedence over a delay, and a delay over output. An empty
    // signal_after_output is found at once, so the signal then goes out in the first round.
    const auto due = [&] {
      if (!awaited_open.empty()) return holds_open(pid, awaited_open);
      if (options.signal_after) return std::chrono::steady_clock::now() >= started + *options.signal_after;
      return outcome.out.find(options.signal_after_output) != std::string::npos;
    };
    if (!signalled && due()) {
      ::kill(pid, options.signal);
      signalled = true;
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Joined only after the child has ended: a feeder stuck on a full pipe then gets EPIPE and
  // returns. The kept-open end can be closed only once that thread no longer uses it.
  if (feeder.joinable()) feeder.join();
  if (options.keep_input_open && in_pipe[1] >= 0) ::close(in_pipe[1]);
  if (WIFEXITED(status)) {
    outcome.exit_status = WEXITSTATUS(status);
    outcome.set_up_failed = outcome.exit_status == kSetUpFailed;
  } else if (WIFSIGNALED(status)) {
    outcome.killed_by = WTERMSIG(status);
  }
  return outcome;
}

bool wait_until_caught(pid_t pid, int signal, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status(status_path);
    if (!status) return false;
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigCgt:")) continue;
      const unsigned long long caught = std::strtoull(line.c_str() + 7, nullptr, 16);
      // Signal n is bit n - 1 of the hexadecimal mask: SIGTERM, 15, is bit 14, or 4000.
      if ((caught >> (signal - 1)) & 1) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<std::string> cannot_mount_reason() {
  // Tried in a child, so that a failure leaves this process as it was.
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    std::string error;
    if (!own_mount_namespace(error) || ::mount("none", "/mnt", "tmpfs", 0, "size=16k") != 0) {
      // own_mount_namespace fills in its own reason, so an empty one means that the tmpfs mount
      // failed and errno is still from it.
      if (error.empty()) error = std::string("mount -t tmpfs: ") + std::strerror(errno);
      [[maybe_unused]] const ssize_t n = ::write(report[1], error.data(), error.size());
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string error;
  char buffer[256];
  // Reads until the child's exit closes the last write end, which is why the parent closed its own
  // first.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    error.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return "this test needs a tmpfs of its own and cannot mount one here (" + error + ")";
}

SmallTmpfs::SmallTmpfs(std::size_t size) {
  if (const auto reason = cannot_mount_reason()) {
    error_ = *reason;
    return;
  }
  // Once per test process: the tests' mounts stay out of the system's view.
  static std::string namespace_error;
  // Initialized once, so later objects reuse both the namespace and, after a failure, its stored
  // reason.
  static const bool own = own_mount_namespace(namespace_error);
  if (!own) {
    error_ = namespace_error;
    return;
  }
  char pattern[] = "/tmp/tarnfit-tmpfs-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  // Recorded before mounting, so the destructor removes the directory even when the mount fails.
  path_ = pattern;
  const std::string data = "size=" + std::to_string(size);
  if (::mount("none", path_.c_str(), "tmpfs", 0, data.c_str()) != 0) {
    error_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  // Detaching works even while files there are open, and has to come first because a mount point
  // cannot be removed.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) ::rmdir(path_.c_str());
}

// GCC defines the macro, Clang answers through __has_feature. The feature test is nested because a
// preprocessor without __has_feature could not parse it.
bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Expects that a limit above a working one works too. `fails` is taken on trust and never run, so
// the least possible result is fails + 1.
std::optional<rlim_t> least_limit_mib(const std::function<bool(rlim_t bytes)>& runs_whole, rlim_t fails, rlim_t works) {
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  if (!runs_whole(works * kMiB)) return std::nullopt;
  while (works - fails > 1) {
    // `works` has always passed and the gap halves: 8 and 4096 try 2052 first, and the defaults
    // need at most 12 steps after the initial run.
    const rlim_t middle = fails + (works - fails) / 2;
    (runs_whole(middle * kMiB) ? works : fails) = middle;
  }
  return works;
}

}  // namespace tarnfit::testing
