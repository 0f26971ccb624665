#include "driver/command_line.h"

namespace tarnfit::driver {

std::string printable_argument(std::string_view argument) {
  constexpr std::size_t kShown = 40;
  std::string text;
  for (std::size_t i = 0; i < argument.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(argument[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    }
  }
  if (argument.size() > kShown) text += "...";
  return text;
}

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

}  // namespace tarnfit::driver
