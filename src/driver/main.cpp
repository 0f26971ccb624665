// tarnfit: fits an idealised hill shape to the terrain profile in "tarnfit.inp"
// and writes the listing "tarnfit.lst". The program takes no arguments besides
// --help and --version.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock/clock.h"
#include "driver/command_line.h"
#include "driver/process_setup.h"
#include "driver/run.h"
#include "driver/signals.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarnfit [--help | --version]\n"
    "\n"
    "Fits an idealised hill shape (RELIEF, AXMAX, EXPO, SCALE) to the terrain\n"
    "profile in tarnfit.inp in the working directory. Writes the new listing\n"
    "tarnfit.lst beside it (never replacing one) and shows the fit tables on\n"
    "standard output. Takes no other arguments and reads no environment variables.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 the run ended normally, 1 stop code 1 (a clock fault),\n"
    "2 an error (one line on standard error), 128 + N stopped by signal N.\n"
    "The input file, the listing and every message: man tarnfit\n";

int show(const char* text) { return tarnfit::driver::show_on_standard_output("tarnfit", text); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnfit;
  const auto command = driver::parse_command_line(argc, argv);
  switch (command.action) {
    case driver::CommandAction::kHelp: return show(kUsage);
    case driver::CommandAction::kVersion: return show("tarnfit " TARNFIT_VERSION "\n");
    case driver::CommandAction::kRefuse:
      std::fprintf(stderr,
                   "tarnfit: unexpected argument \"%s\": tarnfit takes no arguments and reads tarnfit.inp in the "
                   "working directory (see tarnfit --help)\n",
                   command.refusal.c_str());
      return driver::kExitFileError;
    case driver::CommandAction::kRun: break;
  }
  driver::ignore_write_signals();
  if (const int error = driver::occupy_standard_descriptors(); error != 0) {
    // Without a placeholder the listing could take the number of standard
    // output, and the console lines would go into it. (Shown only when
    // standard error is open, which is then unsure.)
    std::fprintf(stderr,
                 "tarnfit: standard input, output or error is closed and /dev/null cannot be opened to hold its "
                 "place: %s\n",
                 std::strerror(error));
    return driver::kExitFileError;
  }
  const driver::RunSignals signals;
  clock::SystemTime system_time;
  return driver::run_program(driver::kBuiltInSettings, system_time, stderr, stdout, {}, &signals);
}
