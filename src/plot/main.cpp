// tarnfit-plot: draws the fit of a finished tarnfit run as an SVG picture on
// standard output, from "tarnfit.inp" and "tarnfit.lst" in the working
// directory. It takes no arguments besides --help and --version and writes no
// file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/process.h"
#include "driver/exit_status.h"
#include "io/errors.h"
#include "io/input_file.h"
#include "io/listing_file.h"
#include "plot/listing.h"
#include "plot/profile.h"
#include "plot/svg.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarnfit-plot [--help | --version] > fit.svg\n"
    "\n"
    "Draws the fit of a finished tarnfit run as an SVG picture on standard output:\n"
    "the measured points of tarnfit.inp in the working directory, the fitted hill\n"
    "of the final report in tarnfit.lst and the hill of the start values. Writes\n"
    "no file. Takes no other arguments.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 the picture was written, 2 an error (one line on standard error).\n"
    "The picture and every message: man tarnfit-plot\n";

int show(const char* text) { return tarnfit::app::show_on_standard_output("tarnfit-plot", text); }

int fail(const std::string& message) { return tarnfit::app::fail("tarnfit-plot", message); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnfit;
  const auto command = app::parse_command_line(argc, argv);
  switch (command.action) {
    case app::CommandAction::kHelp: return show(kUsage);
    case app::CommandAction::kVersion: return show("tarnfit-plot " TARNFIT_VERSION "\n");
    case app::CommandAction::kRefuse:
      return fail("unexpected argument \"" + command.refusal +
                  "\": tarnfit-plot takes no arguments and reads tarnfit.inp and tarnfit.lst in the working "
                  "directory (see tarnfit-plot --help)");
    case app::CommandAction::kRun: break;
  }
  // A reader that goes away (tarnfit-plot | head) makes the write fail with a
  // message instead of killing the program without one.
  if (const auto status = app::set_up_process("tarnfit-plot")) return *status;
  std::string svg;
  try {
    const plot::Profile profile = plot::read_profile(io::kInputName);
    const plot::FinalReport report = plot::read_listing(io::kListingName);
    plot::check_same_run(profile, report, io::kListingName);
    svg = plot::render_svg(profile, report);
  } catch (const io::FileError& error) {
    return fail(error.what());
  }
  if (std::fwrite(svg.data(), 1, svg.size(), stdout) != svg.size() || std::fflush(stdout) != 0) {
    return fail(std::string("standard output: cannot write: ") + std::strerror(errno));
  }
  return tarnfit::kExitNormal;
}
