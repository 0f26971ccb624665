// tarnfit-plot's command line: --help or --version alone, or the options of
// the picture; no file name to read (it reads tarnfit.inp and tarnfit.lst in
// the working directory), only -o FILE to write.
#pragma once

#include <span>
#include <string>

#include "app/command_line.h"
#include "plot/formats.h"

namespace tarnfit::plot {

struct PlotCommand {
  app::CommandAction action = app::CommandAction::kRun;
  std::string refusal;                        // for kRefuse: the whole message
  std::string units;                          // --units NAME: of distances and heights
  PictureFormat format = PictureFormat::svg;  // by -o FILE's suffix where given, else --plot-format
  std::string output;                         // -o FILE: a new file; empty: standard output
};

// Reads the arguments after the program name.
PlotCommand parse_plot_command(std::span<const char* const> arguments);

}  // namespace tarnfit::plot
