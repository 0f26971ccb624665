// The reference run of the worked example, which many tests start from.
#pragma once

#include <string>

#include "support/scratch_dir.h"

namespace tarnfit::testing {

inline std::string worked_example_file(const std::string& name) {
  return read_file(std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/" + name);
}
inline std::string golden_input() { return worked_example_file("tarnfit.inp"); }
inline std::string golden_listing() { return worked_example_file("tarnfit.lst"); }
inline std::string golden_console() { return worked_example_file("console.txt"); }

}  // namespace tarnfit::testing
