// The command line of tarnfit and tarnfit-plot: --help and --version alone are
// answered on standard output; any other argument is refused with one line on
// standard error and status 2 before any file is touched.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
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

}  // namespace
}  // namespace tarnfit::testing
