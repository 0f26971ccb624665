// tarnfit: fits an idealised hill shape to the terrain profile in "tarnfit.inp"
// and writes the listing "tarnfit.lst". The program takes no arguments besides
// --help and --version.
#include <cstdio>

#include "app/command_line.h"
#include "app/process.h"
#include "app/signals.h"
#include "clock/clock.h"
#include "driver/run.h"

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

// The result becomes the exit status of main.
int show(const char* text) { return tarnfit::app::show_on_standard_output("tarnfit", text); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnfit;
  // The command line comes first: help, version and a refusal return from the switch before the
  // process is set up or the run begins.
  const auto command = app::parse_command_line(argc, argv);
  switch (command.action) {
    case app::CommandAction::kHelp: return show(kUsage);
    // The literals are joined when compiled, so TARNFIT_VERSION must itself be a string literal.
    case app::CommandAction::kVersion: return show("tarnfit " TARNFIT_VERSION "\n");
    case app::CommandAction::kRefuse:
      return app::fail("tarnfit", "unexpected argument \"" + command.refusal +
                                      "\": tarnfit takes no arguments and reads tarnfit.inp in the working "
                                      "directory (see tarnfit --help)");
    // The only action that leaves the switch and goes on to the fit.
    case app::CommandAction::kRun: break;
  }
  // A value here is an exit status that ends the program at once; nothing means carry on.
  if (const auto status = app::set_up_process("tarnfit")) return *status;
  // Stays alive until main returns, so what request() hands to the run below is usable for the
  // whole of it.
  const app::RunSignals signals;
  clock::SystemTime system_time;
  // The error stream goes before the output stream in this call. The result is the exit status.
  return driver::run_program(driver::kBuiltInSettings, system_time, stderr, stdout, {}, signals.request());
}
