// The command line of a program that takes no arguments besides --help and
// --version (tarnfit and tarnfit-plot).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnfit::app {

enum class CommandAction {
  kRun,      // no arguments
  kHelp,     // --help alone: the usage on standard output, status 0
  kVersion,  // --version alone: "PROGRAM VERSION" on standard output, status 0
  kRefuse,   // anything else: `refusal` on standard error, status 2, no file touched
};

struct Command {
  CommandAction action = CommandAction::kRun;
  std::string refusal;  // for kRefuse: the argument it names, as it may be shown
};

// Reads the arguments after the program name.
Command parse_command_line(std::span<const char* const> arguments);

// Reads main's arguments, passing over the program name.
inline Command parse_command_line(int argc, const char* const* argv) {
  const auto count = static_cast<std::size_t>(argc > 1 ? argc - 1 : 0);
  return parse_command_line(std::span(argv + (argc > 0 ? 1 : 0), count));
}

// Writes `text` (the usage or the version) to standard output. Returns the
// exit status: 0, or 2 after "PROGRAM: standard output: cannot write: ..." on
// standard error when it cannot be written.
int show_on_standard_output(const char* program, const char* text);

// An argument as it may appear in a message: at most 40 characters, bytes
// outside printable ASCII as \xNN.
std::string printable_argument(std::string_view argument);

}  // namespace tarnfit::app
