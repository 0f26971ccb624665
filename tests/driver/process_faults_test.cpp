// Faults around a run, met the way a user meets them: standard output into a
// pipe that its reader closes, a file size limit, a full file system, a memory
// limit, a signal to the running program, standard descriptors closed with no
// /dev/null to hold their place, and the notes on a doubtful fit.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "driver/fit.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/worked_example.h"

namespace tarnfit::testing {
namespace {

// The worked example's title and start values with n points on a hill of its
// shape: a run whose search takes a second or two.
std::string long_profile(int n) {
  std::string input = "Example hill, west slope\n150.0\n2000.0\n   distance   height\n";
  for (int i = 0; i < n; ++i) {
    const double x = 2000.0 * i / n;
    const double u = x / 2000.0;
    const double height = 150.0 * (1.0 - u * u) / (1.0 + (x / 3000.0) * (x / 3000.0));
    input += std::to_string(x) + " " + std::to_string(height) + "\n";
  }
  return input;
}

// A scratch directory holding `input` as tarnfit.inp; on leaving, the test
// checks that the run left the input file exactly as it was.
class RunDir {
 public:
  explicit RunDir(const std::string& input) { set_input(input); }
  ~RunDir() { EXPECT_EQ(read_file(dir_.file("tarnfit.inp")), input_) << "the input file changed"; }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  void set_input(const std::string& input) {
    input_ = input;
    write_file(dir_.file("tarnfit.inp"), input);
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  ScratchDir dir_;
  std::string input_;
};

// The listing up to the first line that starts with `prefix`.
std::string listing_before(const std::string& listing, const std::string& prefix) {
  const std::size_t at = listing.find("\n" + prefix);
  return at == std::string::npos ? listing : listing.substr(0, at + 1);
}

// The whole lines of `text` that fit in `limit` bytes, and their number.
std::pair<std::string, long> whole_lines_within(const std::string& text, std::size_t limit) {
  std::size_t kept = 0;
  long lines = 0;
  for (std::size_t end = 0; (end = text.find('\n', kept)) != std::string::npos && end + 1 <= limit; kept = end + 1) {
    ++lines;
  }
  return {text.substr(0, kept), lines};
}

// --------------------------------------------------------- the console

TEST(ClosedPipe, TheRunAndItsListingAreFinishedAndTheBrokenPipeReported) {
  // `tarnfit | true`: the reader is gone before the first line. `tarnfit | head
  // -c 10`: it goes after 10 bytes, while the console has far more than a pipe
  // holds to write. The listing is the record of the run either way.
  const struct {
    const char* what;
    std::string input;
    std::size_t read;
  } cases[] = {
      {"| true", golden_input(), 0},
      {"| head -c 10", long_profile(5000), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FitResult expected = fit(read_inp(c.input), FitOptions{.keep_texts = true});
    if (c.read > 0) {
      ASSERT_GT(expected.console.size(), std::size_t{1} << 17);  // more than a pipe holds
    }
    RunDir dir(c.input);
    const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path(), {.stdout_bytes_read = c.read});
    EXPECT_EQ(result.killed_by, 0);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "tarnfit: standard output: cannot write: Broken pipe\n");
    EXPECT_EQ(result.out, expected.console.substr(0, c.read));
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), expected.listing);
  }
}

// --------------------------------------------------------- the listing

TEST(FileSizeLimit, KeepsTheWholeLinesAndNamesTheLineWithoutBeingKilled) {
  // A real `ulimit -f`: the program is not killed by SIGXFSZ, the write fails.
  const std::string full = golden_listing();
  for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{1000}, rlim_t{full.size() - 1}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    RunDir dir(golden_input());
    const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path(), {.file_size_limit = limit});
    ASSERT_FALSE(result.set_up_failed);
    EXPECT_EQ(result.killed_by, 0);
    EXPECT_EQ(result.exit_status, 2);
    const auto [kept, lines] = whole_lines_within(full, limit);
    EXPECT_EQ(result.err,
              "tarnfit: tarnfit.lst: line " + std::to_string(lines + 1) + ": cannot write: File too large\n");
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), kept);
  }
}

TEST(FullFileSystem, KeepsTheWholeLinesAndNamesTheLine) {
  // Two pages of tmpfs: the input takes one, the listing of 300 points (about
  // 11 kB) does not fit in the other.
  constexpr std::size_t kPage = 4096;
  SmallTmpfs disk(2 * kPage);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  std::string input = "A full disk\n150.0\n2000.0\n d h\n";
  for (int i = 0; i < 300; ++i) input += std::to_string(i) + " 100\n";
  ASSERT_LE(input.size(), kPage);
  ScratchDir elsewhere;
  write_file(elsewhere.file("tarnfit.inp"), input);
  ASSERT_EQ(run_child(TARNFIT_BINARY, elsewhere.path()).exit_status, 0);
  const std::string full = read_file(elsewhere.file("tarnfit.lst"));
  ASSERT_GT(full.size(), kPage);

  write_file(disk.file("tarnfit.inp"), input);
  const ChildOutcome result = run_child(TARNFIT_BINARY, disk.path());
  EXPECT_EQ(result.exit_status, 2);
  const std::string listing = read_file(disk.file("tarnfit.lst"));
  const auto [kept, lines] = whole_lines_within(full, listing.size());
  EXPECT_EQ(listing, kept);
  EXPECT_EQ(result.err,
            "tarnfit: tarnfit.lst: line " + std::to_string(lines + 1) + ": cannot write: No space left on device\n");
  EXPECT_EQ(read_file(disk.file("tarnfit.inp")), input);
}

// ------------------------------------------------------------ signals

TEST(StopSignal, StopsTheRunAtItsNextTrialWithTheWholeLinesInTheListing) {
  // A profile whose search takes a second or two; the signal comes once the
  // console shows the start values' lines, when the search has begun.
  const std::string input = long_profile(100000);
  const std::string before_the_search = listing_before(golden_listing(), "1RETURN VALUE");
  const struct {
    int number;
    const char* name;
  } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    RunDir dir(input);
    const ChildOutcome result =
        run_child(TARNFIT_BINARY, dir.path(), {.signal = signal.number, .signal_after_output = "\nQ = "});
    EXPECT_EQ(result.killed_by, 0);
    EXPECT_EQ(result.exit_status, 128 + signal.number);
    EXPECT_EQ(result.err, std::string("tarnfit: stopped by ") + signal.name +
                              ": tarnfit.lst is incomplete (it holds the lines made before the stop)\n");
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), before_the_search);
  }
}

// ------------------------------------------------------------ memory

// An address space for the program and its small working storage: about four
// times what it needs for the worked example, far below what a record of 48 MB
// held whole or 4 million points need.
constexpr rlim_t kSmallAddressSpace = 24u << 20;
constexpr const char* kUnderSanitizer =
    "AddressSanitizer reserves terabytes of address space, so an address space limit cannot be tested under it";

TEST(MemoryLimit, ARecordOfAnyLengthCostsNoMoreThanItsValues) {
  if (under_address_sanitizer()) GTEST_SKIP() << kUnderSanitizer;
  const std::string huge(48u << 20, 'x');
  const std::string input = golden_input();
  const std::size_t heading = input.find("   distance");
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"a heading of 48 MB", input.substr(0, heading) + huge + input.substr(input.find('\n', heading))},
      {"blanks of 48 MB after a start value", input.substr(0, input.find('\n')) + "\n150.0" +
                                                  std::string(48u << 20, ' ') + "junk" +
                                                  input.substr(input.find('\n', input.find('\n') + 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir(c.input);
    const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path(), {.address_space_limit = kSmallAddressSpace});
    ASSERT_FALSE(result.set_up_failed);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), golden_listing());
    EXPECT_EQ(result.out, golden_console());
  }
}

TEST(MemoryLimit, PointsBeyondTheMemoryAreReportedAtTheirLineWithNoListing) {
  if (under_address_sanitizer()) GTEST_SKIP() << kUnderSanitizer;
  constexpr int kPoints = 4000000;
  std::string input = "Too many points\n150\n2000\nd h\n";
  input.reserve(input.size() + 4u * kPoints);
  for (int i = 0; i < kPoints; ++i) input += "1 1\n";
  RunDir dir(input);
  const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path(), {.address_space_limit = kSmallAddressSpace});
  ASSERT_FALSE(result.set_up_failed);
  EXPECT_EQ(result.killed_by, 0);
  EXPECT_EQ(result.exit_status, 2);
  // "line N: ... (K points read before it)", the point on line N being point K + 1.
  const std::string prefix = "tarnfit: tarnfit.inp: line ";
  ASSERT_TRUE(result.err.starts_with(prefix)) << result.err;
  const long line = std::stol(result.err.substr(prefix.size()));
  EXPECT_GT(line, 4);
  EXPECT_LE(line, kPoints + 4);
  EXPECT_EQ(result.err, prefix + std::to_string(line) +
                            ": out of memory: the points up to this line need more memory than the system allows (" +
                            std::to_string(line - 5) + " points read before it)\n");
  EXPECT_FALSE(file_exists(dir.file("tarnfit.lst")));
  EXPECT_EQ(result.out, "");
}

// ------------------------------------------------------------ bad input

TEST(BadInput, LeavesNoListingSoTheFixedInputRunsAtOnce) {
  // Before, the listing kept the run header and the run after the fix refused
  // with "already exists".
  const std::string good = golden_input();
  const std::size_t third_point = good.find("1000.0");
  const std::string bad_input =
      good.substr(0, third_point) + "1000.0 ll0.0" + good.substr(good.find('\n', third_point));
  RunDir dir(bad_input);
  const ChildOutcome bad = run_child(TARNFIT_BINARY, dir.path());
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.err, "tarnfit: tarnfit.inp: line 7: \"ll0.0\" is not a number (reading the point 3)\n");
  EXPECT_FALSE(file_exists(dir.file("tarnfit.lst")));
  dir.set_input(good);
  const ChildOutcome fixed = run_child(TARNFIT_BINARY, dir.path());
  EXPECT_EQ(fixed.exit_status, 0);
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), golden_listing());
}

// ------------------------------------------------------------ notes

TEST(DoubtfulFit, NotesFollowOnStandardErrorAndChangeNothingElse) {
  // Heights above sea level in place of heights above the base, and a point
  // behind the centre.
  const std::string input =
      "Absolute elevations\n150.0\n2000.0\n distance height\n-10 1350\n0 1350\n500 1340\n1000 1310\n1500 1260\n"
      "2000 1200\n";
  RunDir dir(input);
  const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err,
            "tarnfit: note: the misfit is not a number: the model has no value at a distance below zero (a power of a "
            "negative distance); measure the distances from the hill centre outwards\n"
            "tarnfit: note: 6 of 6 heights lie more than a tenth above RELIEF (150), the highest 1350: heights are "
            "measured above the base of the hill, not as absolute elevations\n"
            "tarnfit: note: 1 of 6 distances lies below zero, the lowest -10: distances are measured from the hill "
            "centre outwards\n");
  // The listing and the console are those of the same fit without notes.
  const FitResult quiet = fit(read_inp(input), FitOptions{.keep_texts = true});
  EXPECT_EQ(read_file(dir.file("tarnfit.lst")), quiet.listing);
  EXPECT_EQ(result.out, quiet.console);
}

// ------------------------------------------------ standard descriptors

TEST(ClosedDescriptors, WithNoDevNullToHoldTheirPlaceTheRunIsRefused) {
  if (const auto reason = cannot_mount_reason()) GTEST_SKIP() << *reason << " to hide /dev/null";
  const struct {
    std::vector<int> closed;
    const char* err;
  } cases[] = {
      {{0, 1},
       "tarnfit: standard input, output or error is closed and /dev/null cannot be opened to hold its place: No such "
       "file or directory\n"},
      {{0},
       "tarnfit: standard input, output or error is closed and /dev/null cannot be opened to hold its place: No "
       "such file or directory\n"},
      {{0, 1, 2}, ""},  // nowhere to say it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.closed.size()) + " closed");
    RunDir dir(golden_input());
    const ChildOutcome result =
        run_child(TARNFIT_BINARY, dir.path(), {.closed_descriptors = c.closed, .hide_dev = true});
    ASSERT_FALSE(result.set_up_failed);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("tarnfit.lst")));
  }
}

}  // namespace
}  // namespace tarnfit::testing
