// tarnfit-plot: draws the fit of a finished tarnfit run as a picture (SVG, PNG
// or PDF) on standard output or in a new file, from "tarnfit.inp" and
// "tarnfit.lst" in the working directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/command_line.h"
#include "app/process.h"
#include "driver/exit_status.h"
#include "io/errors.h"
#include "io/input_file.h"
#include "io/listing_file.h"
#include "io/new_file.h"
#include "plot/listing.h"
#include "plot/options.h"
#include "plot/profile.h"
#include "plot/svg.h"

namespace {

// Printed whole by --help. It repeats rules that parse_plot_command enforces, such as the suffixes
// and the default format, so the two must change together.
constexpr const char* kUsage =
    "Usage: tarnfit-plot [--help | --version] [--units NAME] [--plot-format FORMAT]\n"
    "                    [-o FILE]\n"
    "\n"
    "Draws the fit of a finished tarnfit run as a picture: the measured points of\n"
    "tarnfit.inp in the working directory, the fitted hill of the final report in\n"
    "tarnfit.lst and the hill of the start values. Writes it to standard output,\n"
    "or to FILE. Takes no file names to read.\n"
    "\n"
    "  -o, --output FILE     write the picture to FILE, which must not exist; its\n"
    "                        suffix (.svg, .png or .pdf) gives the format\n"
    "  --units NAME          units of distances and heights, for the axes (e.g. m)\n"
    "  --plot-format FORMAT  svg (default), png or pdf\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Exit status: 0 the picture was written, 2 an error (one line on standard error).\n"
    "The picture and every message: man tarnfit-plot\n";

int show(const char* text) { return tarnfit::app::show_on_standard_output("tarnfit-plot", text); }

int fail(const std::string& message) { return tarnfit::app::fail("tarnfit-plot", message); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnfit;
  // Skips the program name. With argc 3 the span has two arguments; with argc 0 it is empty and
  // argv is not advanced.
  const auto command =
      plot::parse_plot_command(std::span(argv + (argc > 0 ? 1 : 0), static_cast<std::size_t>(argc > 1 ? argc - 1 : 0)));
  switch (command.action) {
    case app::CommandAction::kHelp: return show(kUsage);
    case app::CommandAction::kVersion: return show("tarnfit-plot " TARNFIT_VERSION "\n");
    case app::CommandAction::kRefuse: return fail(command.refusal);
    case app::CommandAction::kRun: break;
  }
  // PNG and PDF are binary and would garble a terminal, while SVG is text and may be shown there.
  // This is settled before any file is read.
  if (command.output.empty() && command.format != plot::PictureFormat::svg && ::isatty(STDOUT_FILENO)) {
    return fail("standard output is a terminal: write the picture to a file (tarnfit-plot -o fit" +
                std::string(plot::picture_suffix(command.format)) + ")");
  }
  // A reader that goes away (tarnfit-plot | head) makes the write fail with a
  // message instead of killing the program without one.
  if (const auto status = app::set_up_process("tarnfit-plot")) return *status;
  // The picture is completed in memory before a byte of it is written, so an error in reading or
  // rendering leaves neither a partial picture nor a new file.
  std::string picture;
  try {
    const plot::Profile profile = plot::read_profile(io::kInputName);
    const plot::FinalReport report = plot::read_listing(io::kListingName);
    // Must precede the drawing: otherwise the points of one run could be shown with the hill of
    // another.
    plot::check_same_run(profile, report, io::kListingName);
    picture = plot::picture_bytes(plot::render_svg(profile, report, command.units), command.format);
  } catch (const io::FileError& error) {
    return fail(error.what());
  } catch (const plot::RenderError& error) {
    return fail(error.what());
  }
  if (!command.output.empty()) {
    // An empty string means that the file was written; anything else is the message to show.
    if (const std::string problem = io::write_new_file(command.output, picture); !problem.empty()) return fail(problem);
    return tarnfit::kExitNormal;
  }
  // fwrite may do no more than fill stdio's buffer, so an error such as a full disk can first
  // appear at the flush. Without fflush the program could exit with the success status although
  // the picture was lost.
  if (std::fwrite(picture.data(), 1, picture.size(), stdout) != picture.size() || std::fflush(stdout) != 0) {
    return fail(std::string("standard output: cannot write: ") + std::strerror(errno));
  }
  return tarnfit::kExitNormal;
}
