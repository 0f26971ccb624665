// The digit and year conversions of the run clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/files.h"

namespace tarnfit::clock {

// The value 0..9 of the first character of `text`. Any other character writes the
// numct error line to the listing and stops the run with stop code 1 (io::StopRun).
std::int32_t numct(std::string_view text, io::RecordWriter& listing);

// A two-digit year to four digits (0..98 -> 2000..2098, 99 -> 1999); a year above
// 1000 stays as it is; any other year is reported on the console and kept.
void yr4c(std::int32_t& year, io::RecordWriter& console);

}  // namespace tarnfit::clock
