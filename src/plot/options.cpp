/*
 * Turns the arguments into a PlotCommand, which either asks for help or the version, carries a
 * refusal message, or describes the picture to make. The loop offers each argument to the option
 * readers in turn; a reader that takes its value from the next argument advances the loop's index.
 * The first problem found ends the parse with a refusal. The format is settled after the loop,
 * because -o and --plot-format may come in either order.
 */
#include "plot/options.h"

#include <optional>
#include <string_view>

namespace tarnfit::plot {
namespace {

PlotCommand only_action(app::CommandAction action, std::string refusal = {}) {
  PlotCommand command;
  command.action = action;
  command.refusal = std::move(refusal);
  return command;
}

PlotCommand refuse(std::string message) { return only_action(app::CommandAction::kRefuse, std::move(message)); }

// The value of option `name` at arguments[i], as "--name=VALUE" or "--name
// VALUE" (which takes the next argument); empty when arguments[i] is not it.
std::optional<std::string> option_value(std::span<const char* const> arguments, std::size_t& i, std::string_view name,
                                        bool& missing) {
  // For "--units=m" the rest is "=m" and the value "m". For "--unitsm" the rest does not begin
  // with "=", so the argument is not this option.
  const std::string_view argument = arguments[i];
  if (argument.substr(0, name.size()) != name) return std::nullopt;
  const std::string_view rest = argument.substr(name.size());
  if (rest.empty()) {
    if (i + 1 == arguments.size()) {
      // `missing` tells an absent value from an empty one. The returned string still counts as a
      // match, so the caller stops trying other options.
      missing = true;
      return std::string();
    }
    // Moves the caller's index, so that the value is not read again as an argument. It is taken as
    // it stands, even when it begins with a dash.
    return std::string(arguments[++i]);
  }
  if (rest.front() != '=') return std::nullopt;
  return std::string(rest.substr(1));
}

// The value of the short option `-o` at arguments[i], as "-oVALUE" or "-o
// VALUE"; empty when arguments[i] is not it.
std::optional<std::string> short_option_value(std::span<const char* const> arguments, std::size_t& i, char name,
                                              bool& missing) {
  const std::string_view argument = arguments[i];
  // A lone "-" is too short to match and ends up refused as unexpected.
  if (argument.size() < 2 || argument[0] != '-' || argument[1] != name) return std::nullopt;
  if (argument.size() > 2) return std::string(argument.substr(2));
  if (i + 1 == arguments.size()) {
    missing = true;
    return std::string();
  }
  return std::string(arguments[++i]);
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
    if (only == "--help") return only_action(app::CommandAction::kHelp);
    if (only == "--version") return only_action(app::CommandAction::kVersion);
  }
  PlotCommand command;
  std::optional<PictureFormat> asked_format;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    bool missing = false;
    const std::string_view argument = arguments[i];
    // A lone --help or --version has returned above, so at i == 0 there is a second argument to
    // name.
    if (argument == "--help" || argument == "--version") {
      // Among other arguments they are refused too, so that nothing runs
      // half-understood; a first one names the argument after it.
      return unexpected(i == 0 ? arguments[1] : argument);
    }
    // Readers that do not match leave `i` alone, so the next one sees the same argument. When
    // --units or --plot-format is repeated, the last value counts.
    if (const auto units = option_value(arguments, i, "--units", missing)) {
      if (missing || units->empty()) return refuse("--units needs a NAME, such as --units m");
      command.units = *units;
    } else if (const auto format = option_value(arguments, i, "--plot-format", missing)) {
      const auto parsed = parse_picture_format(*format);
      if (missing || !parsed) {
        return refuse("--plot-format: \"" + app::printable_argument(*format) + "\" is not svg, png or pdf");
      }
      // Kept apart from command.format, whose default could not be told from a format that was
      // asked for.
      asked_format = *parsed;
    } else if (auto output = short_option_value(arguments, i, 'o', missing);
               output || (output = option_value(arguments, i, "--output", missing))) {
      if (missing || output->empty()) return refuse("-o needs a FILE, such as -o fit.svg");
      // A non-empty output can serve as the mark of an earlier -o because empty values were
      // refused just above.
      if (!command.output.empty()) return refuse("-o is given twice: the picture goes to one file");
      command.output = std::move(*output);
    } else {
      return unexpected(argument);
    }
  }
  if (command.output.empty()) {
    command.format = asked_format.value_or(PictureFormat::svg);
    return command;
  }
  const auto by_suffix = format_of_file_name(command.output);
  const std::string shown = "\"" + app::printable_argument(command.output) + "\"";
  if (!by_suffix) return refuse("-o " + shown + ": the name must end in .svg, .png or .pdf (the picture's format)");
  // Naming the format as well is accepted when it agrees with the suffix: "-o fit.png
  // --plot-format png" passes.
  if (asked_format && *asked_format != *by_suffix) {
    // substr(1) drops the dot, so ".png" is shown as "png", the way the option is written.
    return refuse("-o " + shown + " and --plot-format " + std::string(picture_suffix(*asked_format).substr(1)) +
                  " ask for different formats");
  }
  command.format = *by_suffix;
  return command;
}

}  // namespace tarnfit::plot
