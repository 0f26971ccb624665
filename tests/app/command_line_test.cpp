// The command line of tarnfit and tarnfit-plot (--help and --version alone are
// answered on standard output; any other argument is refused with one line on
// standard error and status 2 before any file is touched), and the options of
// the programs that take them, read alike.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

struct Program {
  const char* name;
  const char* binary;
  const char* takes;  // what its refusal says it takes
  const char* reads;  // and what it reads
};

const Program kPrograms[] = {
    {"tarnfit", TARNFIT_BINARY, "no arguments", "tarnfit.inp"},
    {"tarnfit-plot", TARNFIT_PLOT_BINARY, "no file names", "tarnfit.inp and tarnfit.lst"},
};

// Every file of a directory with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

// A directory where each program would do its work: the worked example's input,
// and for tarnfit-plot its finished listing.
class WorkDir {
 public:
  explicit WorkDir(const Program& program) {
    const std::string golden = std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/";
    write_file(dir_.file("tarnfit.inp"), read_file(golden + "tarnfit.inp"));
    if (std::string(program.name) == "tarnfit-plot") {
      write_file(dir_.file("tarnfit.lst"), read_file(golden + "tarnfit.lst"));
    }
  }
  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    WorkDir dir(program);
    const auto before = snapshot(dir.path());

    const ProcessResult version = run_program(program.binary, dir.path(), std::vector<std::string>{"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, std::string(program.name) + " " + TARNFIT_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const ProcessResult help = run_program(program.binary, dir.path(), std::vector<std::string>{"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + program.name + " [--help | --version]"));
    EXPECT_NE(help.out.find("tarnfit.inp"), std::string::npos);
    EXPECT_NE(help.out.find(std::string("man ") + program.name + "\n"), std::string::npos);

    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(CommandLine, AnyOtherArgumentIsRefusedBeforeAnyFileIsTouched) {
  const struct {
    std::vector<std::string> arguments;
    std::string shown;  // the argument the message names
  } cases[] = {
      {{"cone.inp"}, "cone.inp"},
      {{"-h"}, "-h"},
      {{"--versio"}, "--versio"},
      {{"--"}, "--"},
      {{""}, ""},
      {{"--help", "cone.inp"}, "cone.inp"},
      {{"--version", "--help"}, "--help"},
      {{"tarnfit.inp", "--help"}, "tarnfit.inp"},
      {{"a\tb\xff"}, "a\\x09b\\xFF"},
      {{std::string(50, 'x')}, std::string(40, 'x') + "..."},
  };
  for (const Program& program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " with " + c.shown);
      WorkDir dir(program);
      const auto before = snapshot(dir.path());
      const ProcessResult result = run_program(program.binary, dir.path(), c.arguments);
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string(program.name) + ": unexpected argument \"" + c.shown + "\": " + program.name +
                                " takes " + program.takes + " and reads " + program.reads +
                                " in the working directory (see " + program.name + " --help)\n");
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
}

TEST(CommandLine, HelpIntoAFullDeviceIsAnError) {
  // --help and --version report a failed write like a run does.
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    WorkDir dir(program);
    const std::string command = std::string("'") + program.binary + "' --version > /dev/full";
    const int status = std::system(("cd '" + dir.path() + "' && " + command + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

// The programs that take options (tarnfit-batch, tarnfit-profile,
// tarnfit-hills) read them alike: --help and --version into a full device
// are a write error with status 2, and an option that cannot be read is one
// line that points to --help, with status 2.
TEST(CommandLine, ProgramsWithOptionsReadThemAlike) {
  std::vector<std::pair<std::string, std::string>> programs;
#ifdef TARNFIT_BATCH_BINARY
  programs.emplace_back("tarnfit-batch", TARNFIT_BATCH_BINARY);
#endif
#ifdef TARNFIT_PROFILE_BINARY
  programs.emplace_back("tarnfit-profile", TARNFIT_PROFILE_BINARY);
#endif
#ifdef TARNFIT_HILLS_BINARY
  programs.emplace_back("tarnfit-hills", TARNFIT_HILLS_BINARY);
#endif
  if (programs.empty()) GTEST_SKIP() << "built without the programs that take options";
  for (const auto& [name, binary] : programs) {
    ScratchDir dir;
    const auto run = [&](const std::string& arguments) {
      const std::string command = "cd '" + dir.path() + "' && '" + binary + "' " + arguments + " 2>err.txt";
      const int status = std::system(command.c_str());
      EXPECT_TRUE(WIFEXITED(status));
      return std::pair{WEXITSTATUS(status), read_file(dir.file("err.txt"))};
    };
    for (const char* flag : {"--help", "--version"}) {
      SCOPED_TRACE(name + " " + flag);
      const auto [status, err] = run(std::string(flag) + " >/dev/full");
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, name + ": standard output: cannot write: No space left on device\n");
    }
    SCOPED_TRACE(name + " --no-such-option");
    const auto [status, err] = run("--no-such-option x >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.rfind(name + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(" (see --help)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

}  // namespace
}  // namespace tarnfit::testing
