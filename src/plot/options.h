// tarnfit-plot's command line: --help or --version alone, or the options of
// the picture; never a file name (it reads tarnfit.inp and tarnfit.lst in the
// working directory).
#pragma once

#include <span>
#include <string>

#include "app/command_line.h"
#include "plot/formats.h"

namespace tarnfit::plot {

struct PlotCommand {
  app::CommandAction action = app::CommandAction::kRun;
  std::string refusal;  // for kRefuse: the whole message
  std::string units;    // --units NAME: of distances and heights
  PictureFormat format = PictureFormat::svg;
};

// Reads the arguments after the program name.
PlotCommand parse_plot_command(std::span<const char* const> arguments);

}  // namespace tarnfit::plot
