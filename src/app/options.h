// The options of the programs that read them with CLI11 (tarnfit-batch,
// tarnfit-profile, tarnfit-hills), read the same way by each: --help and
// --version on standard output with a write error reported, an option that
// cannot be read as one line on standard error with status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/process.h"

namespace tarnfit::app {

// Reads main's arguments into `options`. Returns nothing when the program is
// to go on, or the exit status when it has done all it was asked (--help,
// --version: 0, or 2 when standard output cannot be written) or refused an
// option ("PROGRAM: what is wrong (see --help)", 2).
inline std::optional<int> read_options(CLI::App& options, int argc, const char* const* argv, const char* program) {
  try {
    options.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    return show_on_standard_output(program, options.help().c_str());
  } catch (const CLI::CallForVersion& version) {
    return show_on_standard_output(program, (std::string(version.what()) + "\n").c_str());
  } catch (const CLI::ParseError& error) {
    return fail(program, std::string(error.what()) + " (see --help)");
  }
}

}  // namespace tarnfit::app
