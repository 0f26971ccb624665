// Faults around a run, met the way a user meets them: standard output into a
// pipe that its reader closes, a file size limit, a full file system, a memory
// limit, a signal to the running program, standard descriptors closed with no
// /dev/null to hold their place, and the notes on a doubtful fit.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

const std::string kGolden = std::string(TARNFIT_GOLDEN_DIR) + "/worked-example";

std::string golden_input() { return read_file(kGolden + "/tarnfit.inp"); }
std::string golden_listing() { return read_file(kGolden + "/tarnfit.lst"); }
std::string golden_console() { return read_file(kGolden + "/console.txt"); }

// The worked example's title and start values with n points on a hill of its
// shape: a run whose search takes a second or two.
std::string long_profile(int n) {
  std::string input = "Example hill, west slope\n150.0\n2000.0\n   distance   height\n";
  for (int i = 0; i < n; ++i) {
    const double x = 2000.0 * i / n;
    const double u = x / 2000.0;
    input += std::to_string(x) + " " + std::to_string(150.0 * (1.0 - u * u) / (1.0 + (x / 3000.0) * (x / 3000.0))) + "\n";
  }
  return input;
}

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
  // `tarnfit | true` and `tarnfit | head -c 10`: the reader goes away before or
  // after the first console line; the listing is the record of the run.
  for (const std::size_t read : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE("the reader takes " + std::to_string(read) + " bytes");
    ScratchDir dir;
    write_file(dir.file("tarnfit.inp"), golden_input());
    const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path(), {.stdout_bytes_read = read});
    EXPECT_EQ(result.killed_by, 0);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "tarnfit: standard output: cannot write: Broken pipe\n");
    EXPECT_EQ(result.out, golden_console().substr(0, read));
    EXPECT_EQ(read_file(dir.file("tarnfit.lst")), golden_listing());
  }
}

// --------------------------------------------------------- the listing

TEST(FileSizeLimit, KeepsTheWholeLinesAndNamesTheLineWithoutBeingKilled) {
  // A real `ulimit -f`: the program is not killed by SIGXFSZ, the write fails.
  const std::string full = golden_listing();
  for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{1000}, rlim_t{full.size() - 1}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    ScratchDir dir;
    write_file(dir.file("tarnfit.inp"), golden_input());
    const ChildOutcome result = run_child(TARNFIT_BINARY, dir.path(), {.file_size_limit = limit});
    ASSERT_FALSE(result.set_up_failed);
    EXPECT_EQ(result.killed_by, 0);
    EXPECT_EQ(result.exit_status, 2);
    const auto [kept, lines] = whole_lines_within(full, limit);
    EXPECT_EQ(result.err, "tarnfit: tarnfit.lst: line " + std::to_string(lines + 1) + ": cannot write: File too large\n");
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
}

}  // namespace
}  // namespace tarnfit::testing
