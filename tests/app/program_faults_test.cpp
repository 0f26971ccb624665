// The faults around a run that every program meets alike, met as a user meets
// them: standard output into a pipe whose reader has gone, a real file size
// limit on the output file, a stop signal while the program waits for input
// (a FIFO without a writer, a slow pipe) or works. tarnfit's own runs under
// these faults are tested with its listing in tests/driver/process_faults_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

using std::chrono::milliseconds;

struct Program {
  std::string name;
  std::string binary;
  std::vector<std::string> arguments;  // a run that writes its results to standard output
};

// The programs with a run of theirs on the examples, set up in `dir`.
std::vector<Program> programs(const ScratchDir& dir) {
  const std::string examples = TARNFIT_EXAMPLES_DIR;
  const std::string golden = std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/";
  write_file(dir.file("tarnfit.inp"), read_file(golden + "tarnfit.inp"));
  write_file(dir.file("tarnfit.lst"), read_file(golden + "tarnfit.lst"));
  std::vector<Program> list = {{"tarnfit-plot", TARNFIT_PLOT_BINARY, {}}};
#ifdef TARNFIT_BATCH_BINARY
  list.push_back({"tarnfit-batch", TARNFIT_BATCH_BINARY, {"--profile-column", "cone", examples + "/cone-field.csv"}});
#endif
#ifdef TARNFIT_PROFILE_BINARY
  list.push_back({"tarnfit-profile",
                  TARNFIT_PROFILE_BINARY,
                  {examples + "/hill-field/field-utm.tif", "--centres", examples + "/hill-field/hills-utm.csv",
                   "--azimuths", "36"}});
#endif
  return list;
}

std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// A reader that has gone: SIGPIPE is ignored, the write fails, one line says
// so and the status is 2, not death by SIGPIPE (141).
TEST(ProgramFaults, AClosedPipeIsAWriteErrorWithStatusTwo) {
  ScratchDir dir;
  for (const Program& program : programs(dir)) {
    SCOPED_TRACE(program.name);
    ChildOptions options;
    options.arguments = program.arguments;
    options.stdout_bytes_read = 0;  // as `| true`: the reader goes before the first write
    const ChildOutcome run = run_child(program.binary, dir.path(), options);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, program.name + ": standard output: cannot write: Broken pipe\n");
  }
}

// A file size limit (ulimit -f): SIGXFSZ is ignored, the write fails with a
// message and status 2. tarnfit-batch keeps the whole rows written before;
// tarnfit-profile, whose manual promises no file from a failed run, leaves
// none, and so does tarnfit-plot (a picture cut short is no picture).
TEST(ProgramFaults, AFileSizeLimitIsAWriteErrorAndLeavesWholeRowsOrNoFile) {
  ScratchDir dir;
  for (const Program& program : programs(dir)) {
    SCOPED_TRACE(program.name);
    const std::string out = dir.file(program.name + (program.name == "tarnfit-plot" ? ".svg" : ".csv"));
    ChildOptions options;
    options.arguments = with(program.arguments, {"-o", out});
    options.file_size_limit = 1000;
    const ChildOutcome run = run_child(program.binary, dir.path(), options);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, program.name + ": " + out + ": cannot write: File too large\n");
    if (program.name == "tarnfit-batch") {
      const std::string rows = read_file(out);
      ASSERT_FALSE(rows.empty());
      EXPECT_LE(rows.size(), 1000u);
      EXPECT_EQ(rows.back(), '\n');
    } else {
      EXPECT_FALSE(file_exists(out));
    }
  }
}

// A stop while the input is awaited ends the program promptly: the FIFO that
// no writer opens is not waited on past the signal, whatever the signal.
TEST(ProgramFaults, AStopSignalEndsTheWaitForAFifo) {
  struct Case {
    std::string program;
    int signal;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tarnfit-batch", SIGTERM, "tarnfit-batch: stopped by SIGTERM: the rows of the first 0 profiles are written\n"},
      {"tarnfit-batch", SIGINT, "tarnfit-batch: stopped by SIGINT: the rows of the first 0 profiles are written\n"},
      {"tarnfit-profile", SIGINT, "tarnfit-profile: stopped by SIGINT while fifo was read: nothing was written\n"},
      {"tarnfit-profile", SIGHUP, "tarnfit-profile: stopped by SIGHUP while fifo was read: nothing was written\n"},
  };
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::vector<Program> list = programs(dir);
  for (const Case& c : cases) {
    const auto program = std::find_if(list.begin(), list.end(), [&](const Program& p) { return p.name == c.program; });
    if (program == list.end()) continue;  // not built
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = {"fifo"};
    if (c.program == "tarnfit-profile") arguments = {program->arguments[0], "--centres", "fifo"};
    ChildOptions options;
    options.arguments = with(arguments, {"-o", "out.csv"});
    options.signal = c.signal;
    options.signal_when_open = "fifo";  // the program waits for a writer then
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome run = run_child(program->binary, dir.path(), options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_status, 128 + c.signal);
    EXPECT_EQ(run.err, c.message);
    if (c.program == "tarnfit-batch") {
      EXPECT_TRUE(read_file(dir.file("out.csv")).starts_with("profile,title,")) << "the header, then no rows";
    } else {
      EXPECT_FALSE(file_exists(dir.file("out.csv")));
    }
    std::filesystem::remove(dir.file("out.csv"));
  }
}

#ifdef TARNFIT_BATCH_BINARY
// Profiles that have arrived whole on a slow pipe are fitted at once, and a
// stop while the reader waits for the rest keeps their rows.
TEST(ProgramFaults, AStopOnASlowPipeKeepsTheProfilesThatArrived) {
  ScratchDir dir;
  const std::string table = read_file(std::string(TARNFIT_EXAMPLES_DIR) + "/cone-field.csv");
  // Up to the first record of the fifth cone: four whole profiles.
  const std::size_t fifth = table.find("\nC05,") + 1;
  ASSERT_NE(fifth, 0u);
  ChildOptions options;
  options.arguments = {"--profile-column", "cone", "-"};
  options.input = {table.substr(0, table.find('\n', fifth + 1) + 1)};
  options.keep_input_open = true;
  options.signal = SIGINT;
  options.signal_after = milliseconds(1000);
  const ChildOutcome run = run_child(TARNFIT_BATCH_BINARY, dir.path(), options);
  EXPECT_EQ(run.exit_status, 130);
  EXPECT_EQ(run.err, "tarnfit-batch: stopped by SIGINT: the rows of the first 4 profiles are written\n");
  std::size_t rows = 0;
  for (const char c : run.out) rows += c == '\n';
  EXPECT_EQ(rows, 1u + 4u);
}
#endif

#ifdef TARNFIT_PROFILE_BINARY
// A stop while tarnfit-profile samples: the profiles made before it are kept,
// each whole, and a line says how many hills are complete. The signal comes
// once the first records have reached standard output, so that it falls in
// the middle of a run of many seconds on one thread however fast the machine.
TEST(ProgramFaults, AStopWhileProfilesAreMadeKeepsTheFinishedOnes) {
  ScratchDir dir;
  const std::string field = std::string(TARNFIT_EXAMPLES_DIR) + "/hill-field/";
  ChildOptions options;
  options.arguments = {
      field + "field-utm.tif", "--centres", field + "hills-utm.csv", "--azimuths", "3600", "--step", "0.25", "-j", "1"};
  options.signal = SIGTERM;
  options.signal_after_output = "\nH1/";
  const ChildOutcome run = run_child(TARNFIT_PROFILE_BINARY, dir.path(), options);
  EXPECT_EQ(run.exit_status, 143);
  EXPECT_TRUE(
      run.err.starts_with("tarnfit-profile: stopped by SIGTERM: the profiles made before the stop are "
                          "written ("))
      << run.err;
  EXPECT_TRUE(run.err.ends_with(" of the 6 hills complete)\n")) << run.err;
  EXPECT_TRUE(run.out.starts_with("profile,distance,elevation,flags,hill,azimuth,base,x,y,crs,radius\n"));
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  // Every record whole: each line has the header's eleven fields.
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(run.out.data() + start, end - start);
    ASSERT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;
    start = end + 1;
  }
}
#endif

}  // namespace
#ifdef TARNFIT_PROFILE_BINARY
// Under an address-space limit, tarnfit-profile with -o gives the profiles of
// an unlimited run, on fewer threads where the limit leaves room for fewer
// (a note says so), or refuses in one line with status 2 and leaves no file;
// never an abort of GDAL's. The limits are found from the least at which one
// thread gives every profile, so they do not depend on the size of the binary.
TEST(ProgramFaults, AnAddressSpaceLimitGivesEveryProfileOrOneLineAndNoFile) {
  if (under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  ScratchDir dir;
  const std::string field = std::string(TARNFIT_EXAMPLES_DIR) + "/hill-field/";
  const std::string output = dir.file("p.csv");
  const auto run = [&](const char* threads, std::optional<rlim_t> limit) {
    std::filesystem::remove(output);
    ChildOptions options;
    options.arguments = {field + "field-utm.tif", "--centres", field + "hills-utm.csv", "-j", threads, "-o", "p.csv"};
    options.address_space_limit = limit;
    ChildOutcome outcome = run_child(TARNFIT_PROFILE_BINARY, dir.path(), options);
    outcome.out = std::filesystem::exists(output) ? read_file(output) : "(no file)";
    return outcome;
  };
  const ChildOutcome reference = run("1", std::nullopt);
  ASSERT_EQ(reference.exit_status, 0) << reference.err;

  constexpr rlim_t kMiB = rlim_t{1} << 20;
  const std::optional<rlim_t> least = least_limit_mib([&](rlim_t bytes) {
    const ChildOutcome outcome = run("1", bytes);
    return outcome.exit_status == 0 && outcome.out == reference.out;
  });
  ASSERT_TRUE(least) << "not every profile within 4096 MiB";
  const rlim_t works = *least;  // MiB

  int refused = 0, fewer_threads = 0;
  for (rlim_t limit = works > 48 ? works - 48 : 8; limit <= works + 240; limit += 8) {
    SCOPED_TRACE("-j 8, limit " + std::to_string(limit) + " MiB");
    const ChildOutcome outcome = run("8", limit * kMiB);
    ASSERT_EQ(outcome.killed_by, 0) << outcome.err;
    if (outcome.exit_status == 127) continue;  // the dynamic loader could not map a library: before the program
    if (outcome.exit_status == 0) {
      EXPECT_EQ(outcome.out, reference.out);
      if (!outcome.err.empty()) {
        EXPECT_TRUE(
            outcome.err.starts_with("tarnfit-profile: note: the address-space limit (ulimit -v) leaves room "
                                    "for "))
            << outcome.err;
        EXPECT_TRUE(outcome.err.ends_with(" of the 8 threads asked for\n")) << outcome.err;
        ++fewer_threads;
      }
    } else {
      ASSERT_EQ(outcome.exit_status, 2) << outcome.err;
      EXPECT_EQ(outcome.out, "(no file)");
      EXPECT_TRUE(outcome.err.starts_with("tarnfit-profile: out of memory: ")) << outcome.err;
      EXPECT_TRUE(outcome.err.ends_with("nothing is written\n")) << outcome.err;
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(fewer_threads, 0);
}
#endif

}  // namespace tarnfit::testing
