#include "clock/digits.h"

#include "io/errors.h"
#include "io/layouts.h"

namespace tarnfit::clock {

std::int32_t numct(std::string_view text, io::RecordWriter& listing) {
  static constexpr std::string_view kDigits = "0123456789";
  const char c = text.empty() ? ' ' : text.front();
  for (std::size_t k = 0; k < kDigits.size(); ++k) {
    if (kDigits[k] == c) return static_cast<std::int32_t>(k);
  }
  io::write_numct_error_line(listing, c);
  throw io::StopRun(1);
}

void yr4c(std::int32_t& year, io::RecordWriter& console) {
  constexpr std::int32_t kPivot = 99;
  constexpr std::int32_t kBaseCentury = 19;
  if (year > 1000) return;
  if (year >= 0 && year <= 99) {
    year += (year < kPivot ? kBaseCentury + 1 : kBaseCentury) * 100;
    return;
  }
  io::write_yr4c_error_line(console, year);
}

}  // namespace tarnfit::clock
