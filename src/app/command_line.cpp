#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/exit_status.h"
#include "io/real_scanner.h"

namespace tarnfit::app {

std::string printable_argument(std::string_view argument) { return io::printable_prefix(argument); }

Command parse_command_line(std::span<const char* const> arguments) {
  if (arguments.empty()) return {};
  if (arguments.size() == 1) {
    const std::string_view only = arguments[0];
    if (only == "--help") return {CommandAction::kHelp, {}};
    if (only == "--version") return {CommandAction::kVersion, {}};
  }
  // The first argument that is not understood; a --help or --version among
  // others is refused as well, so that nothing runs half-understood.
  const std::string_view first = arguments[0];
  const std::string_view shown =
      (first == "--help" || first == "--version") && arguments.size() > 1 ? arguments[1] : first;
  return {CommandAction::kRefuse, printable_argument(shown)};
}

int show_on_standard_output(const char* program, const char* text) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: cannot write: %s\n", program, std::strerror(errno));
    return kExitError;
  }
  return 0;
}

}  // namespace tarnfit::app
