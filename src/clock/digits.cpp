/*
 * Holds the rarer paths of the inline conversions in the header: a character that is no digit ends
 * the run by exception, an unusable year only leaves a message.
 */
#include "clock/digits.h"

#include "errors/error.h"
#include "io/layouts.h"

namespace tarnfit::clock {

void numct_error(char c, io::RecordWriter& listing) {
  io::write_numct_error_line(listing, c);
  throw StopRun(1);
}

void yr4c_small(std::int32_t& year, io::RecordWriter& console) {
  constexpr std::int32_t kPivot = 99;
  constexpr std::int32_t kBaseCentury = 19;
  if (year >= 0 && year <= 99) {
    year += (year < kPivot ? kBaseCentury + 1 : kBaseCentury) * 100;
    return;
  }
  io::write_yr4c_error_line(console, year);
}

}  // namespace tarnfit::clock
