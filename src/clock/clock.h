// The run clock: t gives the seconds elapsed since its first call in the run,
// through zeit (six small integers) and datetm (date and time texts) from the
// platform's local date and time.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>

#include "errors/error.h"
#include "io/record_writer.h"

namespace tarnfit::clock {

// The platform's local date and time as text: "YYYYMMDD" and "hhmmss.sss".
struct PlatformTime {
  std::array<char, 8> date{};
  std::array<char, 10> time{};
};

// The system clock cannot be read (clock_gettime or the conversion to the local
// time failed): without it the time limit cannot be kept, so the run ends. what()
// reads "system clock: cannot read: REASON (...)"; the program prefixes
// "tarnfit: " and exits with status 2.
class ClockFault : public Error {
 public:
  explicit ClockFault(const std::string& reason)
      : Error("system clock: cannot read: " + reason + " (the time limit cannot be kept)") {}
};

// The one seam between the clock and the platform, so that tests can set the time.
class LocalTimeSource {
 public:
  virtual ~LocalTimeSource() = default;
  virtual PlatformTime now() = 0;
};

// The system clock, read afresh on every call (clock_gettime; localtime_r once
// for each new second; digits written by hand). A failure of either throws
// ClockFault.
class SystemTime final : public LocalTimeSource {
 public:
  // Where the time since the epoch comes from: the platform's real-time clock,
  // or in tests a clock that they set.
  using EpochClock = timespec (*)();
  static timespec real_time();

  explicit SystemTime(EpochClock epoch_clock = &real_time);
  PlatformTime now() override;

 private:
  EpochClock epoch_clock_;
  bool has_second_ = false;
  std::time_t second_ = 0;    // the second since the epoch that this_second_ shows
  PlatformTime this_second_;  // its local date and time, milliseconds aside
};

// The clock origin tcount of a run: the number of calls of t and the clock
// seconds and day number at the first call. start_day lets t carry the day
// across midnight.
struct Tcount {
  std::int32_t ncall = 0;
  float tstart = 0.0f;
  std::int32_t start_day = 0;
};

// What the clock chain needs besides tcount: the time source, the listing for the
// digit conversion's error line and the console for the year conversion's.
struct ClockIo {
  LocalTimeSource* source = nullptr;
  io::RecordWriter* listing = nullptr;
  io::RecordWriter* console = nullptr;
};

// Date text MM-DD-YYYY and time text hh:mm:ss of the current local time.
void datetm(std::array<char, 10>& date, std::array<char, 8>& time, const ClockIo& io);

// Year within its century, month, day, hour, minute and second.
void zeit(std::int16_t& year, std::int16_t& month, std::int16_t& day, std::int16_t& hour, std::int16_t& minute,
          std::int16_t& second, const ClockIo& io);

// zeit, and besides the four-digit year of the same date text, for carrying the
// day (2000 + year when the century positions are not digits).
void zeit(std::int16_t& year, std::int16_t& month, std::int16_t& day, std::int16_t& hour, std::int16_t& minute,
          std::int16_t& second, std::int32_t& full_year, const ClockIo& io);

// Seconds since the first call of the run (whole seconds). Each day passed since
// that call adds 86400, so the value does not fall at midnight.
float t(float dummy, const ClockIo& io, Tcount& tcount);

// t as a routine argument of the search methods, over a run's tcount.
class RunClock {
 public:
  RunClock(const ClockIo& io, Tcount& tcount) : io_(io), tcount_(tcount) {}
  float operator()(float dummy) const { return t(dummy, io_, tcount_); }

 private:
  ClockIo io_;
  Tcount& tcount_;
};

// Day number of a date with a four-digit year by the Gregorian calendar (a year
// divisible by 4 is a leap year unless it is divisible by 100 and not by 400),
// for carrying the day. Days since 1 March 2000, negative before.
std::int32_t day_number(std::int32_t year, std::int32_t month, std::int32_t day);

}  // namespace tarnfit::clock
