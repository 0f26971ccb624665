// Hostile input and faults around a run: a listing that cannot be written part
// way, an input file that cannot be read or is no file, a working directory
// that cannot be written, a console that cannot be written, records of 10 MB,
// NUL and other binary bytes, a million points, and numbers beyond the range
// of single precision. Each run ends with its message and status or with a
// correct listing, and leaves the input file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/fit.h"
#include "driver/run.h"
#include "io/files.h"
#include "model/fcn.h"
#include "support/scratch_dir.h"
#include "support/worked_example.h"

namespace tarnfit::testing {
namespace {

// The first n lines of a text, line ends included.
std::string first_lines(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < n && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

// How the child process runs tarnfit.
struct ChildSetup {
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  bool unprivileged = false;               // as the user nobody when run as root
  bool close_stdin_and_stdout = false;
  const char* stdout_path = nullptr;  // standard output opened on this file instead of a pipe
};

// Exit statuses of a child that could not be set up.
constexpr int kCannotDropPrivileges = 125;
constexpr int kCannotEnterDirectory = 126;
constexpr int kCannotExec = 127;

struct ChildResult {
  int exit_status = -1;  // -1: killed or did not exit
  bool timed_out = false;
  std::string out;
  std::string err;
};

[[noreturn]] void start_child(const std::string& dir, const ChildSetup& setup, int out_fd, int err_fd) {
  if (setup.stdout_path != nullptr) out_fd = ::open(setup.stdout_path, O_WRONLY);
  if (out_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(kCannotExec);
  if (setup.close_stdin_and_stdout) {
    ::close(0);
    ::close(1);
  }
  if (setup.file_size_limit != RLIM_INFINITY) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{setup.file_size_limit, setup.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kCannotExec);
  }
  if (setup.unprivileged && ::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(kCannotDropPrivileges);
    }
  }
  if (::chdir(dir.c_str()) != 0) ::_exit(kCannotEnterDirectory);
  ::execl(TARNFIT_BINARY, "tarnfit", static_cast<char*>(nullptr));
  ::_exit(kCannotExec);
}

// Runs tarnfit in `dir` with standard output and error read through pipes
// (which no file size limit touches). A child that runs longer than a minute
// is killed: a hang fails the test instead of stopping it.
ChildResult run_child(const std::string& dir, const ChildSetup& setup = {}) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    start_child(dir, setup, out_pipe[1], err_pipe[1]);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, 1000) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A scratch directory holding `input` as tarnfit.inp; on leaving, the test
// checks that the run left the input file exactly as it was.
class RunDir {
 public:
  explicit RunDir(const std::string& input) : input_(input) { write_file(dir_.file("tarnfit.inp"), input); }
  ~RunDir() { EXPECT_EQ(read_file(dir_.file("tarnfit.inp")), input_) << "the input file changed"; }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string listing() const { return read_file(dir_.file("tarnfit.lst")); }
  bool has_listing() const { return file_exists(dir_.file("tarnfit.lst")); }

 private:
  ScratchDir dir_;
  std::string input_;
};

// Whether the child got as far as starting tarnfit.
bool started(const ChildResult& result) {
  return result.exit_status != kCannotDropPrivileges && result.exit_status != kCannotEnterDirectory &&
         result.exit_status != kCannotExec;
}

constexpr const char* kNotStartedUnprivileged =
    "tarnfit could not be started as an unprivileged user here; this test needs that to check file permissions "
    "as root";

// ------------------------------------------------------------ the listing

TEST(ListingFault, FileSizeLimitKeepsTheWholeLinesWrittenBefore) {
  const std::string full = golden_listing();
  const auto size = static_cast<rlim_t>(full.size());
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{60}, rlim_t{330}, rlim_t{700}, size - 1, size}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    RunDir dir(golden_input());
    const ChildResult result = run_child(dir.path(), {.file_size_limit = limit});
    EXPECT_TRUE(golden_console().starts_with(result.out));
    if (limit >= size) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(dir.listing(), full);
      continue;
    }
    // The line that crosses the limit is the one that cannot be written.
    long line = 0;
    std::size_t kept = 0;
    for (std::size_t end = 0; (end = full.find('\n', kept)) != std::string::npos && end + 1 <= limit;) kept = end + 1;
    for (std::size_t i = 0; i < kept; ++i) line += full[i] == '\n' ? 1 : 0;
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "tarnfit: tarnfit.lst: line " + std::to_string(line + 1) + ": cannot write: File too large\n");
    EXPECT_EQ(dir.listing(), full.substr(0, kept));
  }
}

// ------------------------------------------------------- the input file

TEST(InputFault, UnreadableInputIsRefusedBeforeTheListingIsMade) {
  RunDir dir(golden_input());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.file("tarnfit.inp").c_str(), 0), 0);
  const ChildResult result = run_child(dir.path(), {.unprivileged = true});
  ::chmod(dir.file("tarnfit.inp").c_str(), 0644);
  if (!started(result)) GTEST_SKIP() << kNotStartedUnprivileged << " (status " << result.exit_status << ")";
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "tarnfit: tarnfit.inp: cannot open: Permission denied\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(dir.has_listing());
}

TEST(InputFault, InputThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const struct {
    const char* what;
    int (*make)(const char* path);
  } cases[] = {
      {"directory", [](const char* path) { return ::mkdir(path, 0755); }},
      {"FIFO with no writer", [](const char* path) { return ::mkfifo(path, 0644); }},
      {"link to a device", [](const char* path) { return ::symlink("/dev/zero", path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(c.make(dir.file("tarnfit.inp").c_str()), 0);
    const ChildResult result = run_child(dir.path());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "tarnfit: tarnfit.inp: is not a regular file\n");
    EXPECT_FALSE(file_exists(dir.file("tarnfit.lst")));
  }
}

// ------------------------------------------------ the working directory

TEST(DirectoryFault, UnwritableDirectoryGivesNoListingAndKeepsAnEarlierOne) {
  for (const bool earlier_listing : {false, true}) {
    SCOPED_TRACE(earlier_listing ? "with an earlier listing" : "without a listing");
    RunDir dir(golden_input());
    const std::string earlier("1\nan earlier run\n\xff\0", 19);
    if (earlier_listing) write_file(dir.file("tarnfit.lst"), earlier);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const ChildResult result = run_child(dir.path(), {.unprivileged = true});
    ::chmod(dir.path().c_str(), 0755);
    if (!started(result)) GTEST_SKIP() << kNotStartedUnprivileged << " (status " << result.exit_status << ")";
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    if (earlier_listing) {
      EXPECT_EQ(result.err,
                "tarnfit: tarnfit.lst: already exists; remove or rename it first (tarnfit never replaces a listing)\n");
      EXPECT_EQ(dir.listing(), earlier);
    } else {
      EXPECT_EQ(result.err, "tarnfit: tarnfit.lst: cannot create: Permission denied\n");
      EXPECT_FALSE(dir.has_listing());
    }
  }
}

// ------------------------------------------------------------ the console

TEST(ConsoleFault, FullConsoleIsReportedAfterTheListingIsFinished) {
  // The listing is the record of the run: a console that cannot be written does
  // not stop it.
  RunDir dir(golden_input());
  const ChildResult result = run_child(dir.path(), {.stdout_path = "/dev/full"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "tarnfit: standard output: cannot write: No space left on device\n");
  EXPECT_EQ(dir.listing(), golden_listing());
}

TEST(ConsoleFault, ClosedStandardStreamsNeverLetConsoleTextIntoTheListing) {
  // Without standard input and output the run's files would otherwise take the
  // descriptors 0 and 1, and the console lines would go into the listing.
  RunDir dir(golden_input());
  const ChildResult result = run_child(dir.path(), {.close_stdin_and_stdout = true});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "tarnfit: standard output: cannot write: Bad file descriptor\n");
  EXPECT_EQ(dir.listing(), golden_listing());
}

// ----------------------------------------------- long records and bytes

// The worked example with record `index` (0 = the title) replaced.
std::string with_record(std::size_t index, const std::string& record) {
  const std::string input = golden_input();
  const std::size_t start = index == 0 ? 0 : first_lines(input, index).size();
  const std::size_t end = input.find('\n', start);
  return input.substr(0, start) + record + input.substr(end);
}

// The worked example's listing with the title line for `title` (60 columns).
std::string listing_with_title(const std::string& title) {
  const std::string full = golden_listing();
  const std::size_t start = first_lines(full, 3).size();
  const std::size_t end = full.find('\n', start);
  return full.substr(0, start) + " *** " + title.substr(0, 60) + " ***" + full.substr(end);
}

// The worked example with carriage returns alone as line ends: one record.
std::string old_mac_input() {
  std::string input = golden_input();
  for (char& c : input) c = c == '\n' ? '\r' : c;
  return input;
}

struct HostileCase {
  const char* name;
  std::string input;
  int status;
  std::string err;      // for status 2
  std::string listing;  // the listing afterwards (an input error leaves none)
};

const std::string kTenMegabytes(10 * 1024 * 1024, 'x');

// clang-format off
std::vector<HostileCase> hostile_cases() {
  const std::string title = "Example hill, west slope";
  return {
      {"title_of_10_MB", with_record(0, title + kTenMegabytes), 0, "",
       listing_with_title(title + kTenMegabytes.substr(0, 60 - title.size()))},
      {"heading_of_10_MB", with_record(3, kTenMegabytes), 0, "", golden_listing()},
      {"blanks_of_10_MB_after_a_value", with_record(1, "150.0" + std::string(10 * 1024 * 1024, ' ') + "junk"), 0, "",
       golden_listing()},
      {"value_of_10_MB_underflowing_to_zero", with_record(8, "2000.0 0." + std::string(10 * 1024 * 1024, '0') + "1"),
       0, "", golden_listing()},
      {"digits_of_10_MB_beyond_single_precision", with_record(4, "0.0 " + std::string(10 * 1024 * 1024, '1')), 2,
       "tarnfit: tarnfit.inp: line 5: \"" + std::string(40, '1') +
           "...\" is beyond the range of single precision (reading the point 1)\n",
       ""},
      {"nul_in_the_title", with_record(0, std::string("Example\0hill, west slope", 24)), 0, "",
       listing_with_title(std::string("Example\0hill, west slope", 24) + std::string(36, ' '))},
      {"nul_in_a_number", with_record(1, std::string("15\0" "0.0", 6)), 2,
       "tarnfit: tarnfit.inp: line 2: \"15\\x000.0\" is not a number (reading the RELIEF start value)\n",
       ""},
      {"high_bytes_in_the_heading", with_record(3, "\x80\xfe\xff distance \xc3\xa9"), 0, "", golden_listing()},
      {"utf8_mark_before_a_height", with_record(5, "500.0 \xef\xbb\xbf" "140.0"), 2,
       "tarnfit: tarnfit.inp: line 6: \"\\xEF\\xBB\\xBF140.0\" is not a number (reading the point 2)\n",
       ""},
      {"carriage_returns_alone_end_no_record", old_mac_input(), 2,
       "tarnfit: tarnfit.inp: line 2: the file ends before the RELIEF start value\n", ""},
  };
}
// clang-format on

TEST(HostileInput, EndsWithItsMessageOrACorrectListing) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    RunDir dir(c.input);
    const ChildResult result = run_child(dir.path());
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.status == 2) {
      EXPECT_FALSE(dir.has_listing());
    } else {
      EXPECT_EQ(dir.listing(), c.listing);
    }
    if (c.status == 0) {
      EXPECT_EQ(result.out, golden_console());
    }
  }
}

// ------------------------------------------------ single-precision range

TEST(SinglePrecisionRange, OverflowIsRefusedAndUnderflowKeepsTheRoundedValue) {
  using limits = std::numeric_limits<float>;
  const struct {
    const char* text;
    bool out_of_range;
    float value;
  } cases[] = {
      {"3.4028235e38", false, limits::max()},
      {"3.40282356e38", false, limits::max()},  // below the midpoint to 2^128
      {"-3.40282356E38", false, -limits::max()},
      {"3.4028236e38", true, 0.0f},
      {"-1e39", true, 0.0f},
      {"1D39", true, 0.0f},
      {"1e99999", true, 0.0f},
      {"1.1754944e-38", false, limits::min()},
      {"1e-40", false, 1e-40f},  // subnormal
      {"1.4e-45", false, limits::denorm_min()},
      {"7.1e-46", false, limits::denorm_min()},  // above half the smallest subnormal
      {"7e-46", false, 0.0f},                    // below it
      {"1e-50", false, 0.0f},
      {"-1e-50", false, -0.0f},
      {"1e-99999", false, 0.0f},
  };
  for (const auto& c : cases) {
    float value = 12.5f;
    bool out_of_range = false;
    ASSERT_TRUE(io::parse_real(c.text, value, out_of_range)) << c.text;
    EXPECT_EQ(out_of_range, c.out_of_range) << c.text;
    if (!c.out_of_range) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    }
  }
}

TEST(SinglePrecisionRange, RunsOnValuesAtTheEdgesOfTheRange) {
  {
    SCOPED_TRACE("a start value beyond the range");
    RunDir dir(with_record(1, "1e39"));
    const ChildResult result = run_child(dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "tarnfit: tarnfit.inp: line 2: \"1e39\" is beyond the range of single precision (reading the RELIEF "
              "start value)\n");
    EXPECT_FALSE(dir.has_listing());
  }
  {
    SCOPED_TRACE("a height beyond the range");
    RunDir dir(with_record(6, "1000.0 -3.5e38"));
    const ChildResult result = run_child(dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "tarnfit: tarnfit.inp: line 7: \"-3.5e38\" is beyond the range of single precision (reading the point "
              "3)\n");
    EXPECT_FALSE(dir.has_listing());
  }
  {
    // A subnormal distance instead of 0: its powers underflow to 0 as those of
    // 0 do, so the run is the worked example's to the last byte.
    SCOPED_TRACE("a subnormal distance");
    RunDir dir(with_record(4, "1.4e-45 150.0"));
    const ChildResult result = run_child(dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.listing(), golden_listing());
    EXPECT_EQ(result.out, golden_console());
  }
  {
    SCOPED_TRACE("the largest single-precision value as RELIEF");
    RunDir dir(with_record(1, "3.4028235e38"));
    const ChildResult result = run_child(dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::string listing = dir.listing();
    EXPECT_NE(listing.find("  1 RELIEF   0.3403E+39   0.0000E+00    0.3403E+39   0.3403E+39\n"), std::string::npos);
    // Fitted heights of that size do not fit their 12 columns.
    EXPECT_NE(listing.find("         0.0       150.0************\n"), std::string::npos);
  }
}

// ------------------------------------------------------ a million points

// A profile of n points: distance i, height 150.5 falling by 1 every n / 100 points.
std::string profile(int n) {
  std::string input = "A long profile\n150.0\n1000000.0\n distance height\n";
  for (int i = 0; i < n; ++i) input += std::to_string(i) + " " + std::to_string(150 - i / (n / 100)) + ".5\n";
  return input;
}

TEST(MillionPoints, AreAllReadAndEvaluated) {
  constexpr int kPoints = 1000000;
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), profile(kPoints));
  const auto start = std::chrono::steady_clock::now();
  const Profile read = read_inp_file(dir.file("tarnfit.inp"));
  EXPECT_EQ(read.title, "A long profile" + std::string(46, ' '));
  ASSERT_EQ(read.distance.size(), static_cast<std::size_t>(kPoints));
  ASSERT_EQ(read.height.size(), static_cast<std::size_t>(kPoints));
  const std::array<double, 4> params = {read.relief, read.axmax, 2.0, 1000000.0};
  double misfit = 0.0;
  model::Savit savit;
  // Mode 0 takes the points and evaluates without writing anything; mode 4 is
  // one evaluation of the search.
  model::fcn(4, misfit, params, 0, model::FitIo{model::PointsIn{read.distance, read.height}, nullptr, nullptr}, savit);
  EXPECT_EQ(savit.npoints(), kPoints);
  EXPECT_EQ(savit.distance().back(), static_cast<float>(kPoints - 1));
  EXPECT_EQ(savit.height().front(), 150.5f);
  EXPECT_EQ(savit.height().back(), 51.5f);
  EXPECT_TRUE(std::isfinite(misfit));
  const double first = misfit;
  model::fcn(4, misfit, params, model::kModeEvaluate, {}, savit);
  EXPECT_EQ(misfit, first);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60.0);  // about a second in a release build
}

TEST(MillionPoints, LongProfileRunsToItsFullReport) {
  // A whole run in this process on a tenth of a million points (the whole run
  // on a million takes about 8 s in a release build, most of it writing the
  // three fit tables), with a clock that reaches the time limit at the end of
  // the first cycle: the run reads every point, evaluates the start values,
  // makes one cycle of trials and reports every point.
  constexpr int kPoints = 100000;
  ScratchDir dir;
  write_file(dir.file("tarnfit.inp"), profile(kPoints));
  FakeTime time;
  time.advance_per_call = 60;
  std::FILE* console = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(errors, nullptr);
  int status = -1;
  status = driver::run_program(driver::kBuiltInSettings, time, errors, console, dir.path());
  const long console_size = std::ftell(console);
  const long errors_size = std::ftell(errors);
  std::fclose(console);
  std::fclose(errors);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors_size, 0);
  // Two console tables of 35 visible columns and a line end per row.
  EXPECT_GT(console_size, 2L * 36 * kPoints);
  const std::string listing = read_file(dir.file("tarnfit.lst"));
  EXPECT_NE(listing.find("1RETURN VALUE: 1     TIME LIMIT REACHED"), std::string::npos);
  // The fit table of the result ends the listing with a row per point.
  const std::string heading = "\n     Distance     Height     Fitted Value\n  \n";
  const std::size_t table = listing.rfind(heading);
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(listing.size() - (table + heading.size()), 37u * kPoints);
  EXPECT_EQ(listing.substr(listing.size() - 37, 24), "     99999.0        51.5");
}

}  // namespace
}  // namespace tarnfit::testing
