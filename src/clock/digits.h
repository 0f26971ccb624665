// The digit and year conversions of the run clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/record_writer.h"

namespace tarnfit::clock {

// Writes the numct error line for `c` to the listing and stops the run with stop
// code 1 (StopRun).
[[noreturn]] void numct_error(char c, io::RecordWriter& listing);

// The value 0..9 of the first character of `text`. Any other character writes the
// numct error line to the listing and stops the run with stop code 1. (Inline:
// the clock converts twelve characters at every reading.)
inline std::int32_t numct(std::string_view text, io::RecordWriter& listing) {
  const char c = text.empty() ? ' ' : text.front();
  if (c >= '0' && c <= '9') return c - '0';  // the ten digits are contiguous in every character set
  numct_error(c, listing);
}

// yr4c for a year of at most 1000.
void yr4c_small(std::int32_t& year, io::RecordWriter& console);

// A two-digit year to four digits (0..98 -> 2000..2098, 99 -> 1999); a year above
// 1000 stays as it is; any other year is reported on the console and kept.
inline void yr4c(std::int32_t& year, io::RecordWriter& console) {
  if (year > 1000) return;
  yr4c_small(year, console);
}

}  // namespace tarnfit::clock
