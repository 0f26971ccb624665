#include "plot/options.h"

#include <optional>
#include <string_view>

namespace tarnfit::plot {
namespace {

PlotCommand refuse(std::string message) { return {app::CommandAction::kRefuse, std::move(message), {}, {}}; }

// The value of option `name` at arguments[i], as "--name=VALUE" or "--name
// VALUE" (which takes the next argument); empty when arguments[i] is not it.
std::optional<std::string> option_value(std::span<const char* const> arguments, std::size_t& i, std::string_view name,
                                        bool& missing) {
  const std::string_view argument = arguments[i];
  if (argument.substr(0, name.size()) != name) return std::nullopt;
  const std::string_view rest = argument.substr(name.size());
  if (rest.empty()) {
    if (i + 1 == arguments.size()) {
      missing = true;
      return std::string();
    }
    return std::string(arguments[++i]);
  }
  if (rest.front() != '=') return std::nullopt;
  return std::string(rest.substr(1));
}

PlotCommand unexpected(std::string_view argument) {
  return refuse("unexpected argument \"" + app::printable_argument(argument) +
                "\": tarnfit-plot takes no file names and reads tarnfit.inp and tarnfit.lst in the working "
                "directory (see tarnfit-plot --help)");
}

}  // namespace

PlotCommand parse_plot_command(std::span<const char* const> arguments) {
  if (arguments.size() == 1) {
    const std::string_view only = arguments[0];
    if (only == "--help") return {app::CommandAction::kHelp, {}, {}, {}};
    if (only == "--version") return {app::CommandAction::kVersion, {}, {}, {}};
  }
  PlotCommand command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    bool missing = false;
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "--version") {
      // Among other arguments they are refused too, so that nothing runs
      // half-understood; a first one names the argument after it.
      return unexpected(i == 0 ? arguments[1] : argument);
    }
    if (const auto units = option_value(arguments, i, "--units", missing)) {
      if (missing || units->empty()) return refuse("--units needs a NAME, such as --units m");
      command.units = *units;
    } else if (const auto format = option_value(arguments, i, "--plot-format", missing)) {
      const auto parsed = parse_picture_format(*format);
      if (missing || !parsed) {
        return refuse("--plot-format: \"" + app::printable_argument(*format) + "\" is not svg, png or pdf");
      }
      command.format = *parsed;
    } else {
      return unexpected(argument);
    }
  }
  return command;
}

}  // namespace tarnfit::plot
