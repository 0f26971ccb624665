#include "clock/clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "clock/digits.h"

namespace tarnfit::clock {

namespace {

template <std::size_t N>
void put_digits(std::array<char, N>& text, std::size_t position, int value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    text[position + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

timespec SystemTime::real_time() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    throw ClockFault(std::string("clock_gettime: ") + std::strerror(errno));
  }
  return now;
}

SystemTime::SystemTime(EpochClock epoch_clock) : epoch_clock_(epoch_clock) {
  // The time zone is loaded now rather than at the first reading in the search.
  ::tzset();
}

PlatformTime SystemTime::now() {
  const timespec now = epoch_clock_();
  if (!has_second_ || now.tv_sec != second_) {
    // The local date and time of a second since the epoch: localtime_r converts
    // it by the time zone loaded once per process, so the same second always
    // gives the same fields, across midnight and changes of the UTC offset
    // alike (offsets change only at whole seconds). A new second is converted
    // afresh.
    std::tm local{};
    if (now.tv_nsec < 0 || now.tv_nsec >= 1000000000L) throw ClockFault("the clock gave no valid time");
    if (::localtime_r(&now.tv_sec, &local) == nullptr) {
      throw ClockFault(std::string("no local time for this moment: ") + std::strerror(errno));
    }
    put_digits(this_second_.date, 0, (local.tm_year + 1900) % 10000, 4);
    put_digits(this_second_.date, 4, local.tm_mon + 1, 2);
    put_digits(this_second_.date, 6, local.tm_mday, 2);
    put_digits(this_second_.time, 0, local.tm_hour, 2);
    put_digits(this_second_.time, 2, local.tm_min, 2);
    put_digits(this_second_.time, 4, local.tm_sec > 59 ? 59 : local.tm_sec, 2);
    this_second_.time[6] = '.';
    second_ = now.tv_sec;
    has_second_ = true;
  }
  PlatformTime result = this_second_;
  put_digits(result.time, 7, static_cast<int>(now.tv_nsec / 1000000), 3);
  return result;
}

void datetm(std::array<char, 10>& date, std::array<char, 8>& time, const ClockIo& io) {
  const PlatformTime platform = io.source->now();
  date = {' ', ' ', '-', ' ', ' ', '-', ' ', ' ', ' ', ' '};
  date[0] = platform.date[4];
  date[1] = platform.date[5];
  date[3] = platform.date[6];
  date[4] = platform.date[7];
  for (std::size_t i = 0; i < 4; ++i) date[6 + i] = platform.date[i];
  time = {' ', ' ', ':', ' ', ' ', ':', ' ', ' '};
  time[0] = platform.time[0];
  time[1] = platform.time[1];
  time[3] = platform.time[2];
  time[4] = platform.time[3];
  time[6] = platform.time[4];
  time[7] = platform.time[5];

  // The year through the year conversion, read and written back as a
  // right-aligned four-character integer. The platform gives four digits, so
  // this normally leaves the text as it is.
  std::int32_t year = 0;
  bool digits_only = true;
  for (std::size_t i = 6; i < 10; ++i) {
    if (date[i] < '0' || date[i] > '9') digits_only = false;
    year = year * 10 + (date[i] - '0');
  }
  if (!digits_only) return;  // left for zeit's digit conversion to report
  yr4c(year, *io.console);
  if (year >= 0 && year <= 9999) {
    std::array<char, 4> text{' ', ' ', ' ', ' '};
    std::size_t position = 4;
    do {
      text[--position] = static_cast<char>('0' + year % 10);
      year /= 10;
    } while (year != 0 && position > 0);
    for (std::size_t i = 0; i < 4; ++i) date[6 + i] = text[i];
  }
}

void zeit(std::int16_t& year, std::int16_t& month, std::int16_t& day, std::int16_t& hour, std::int16_t& minute,
          std::int16_t& second, const ClockIo& io) {
  std::int32_t full_year = 0;
  zeit(year, month, day, hour, minute, second, full_year, io);
}

void zeit(std::int16_t& year, std::int16_t& month, std::int16_t& day, std::int16_t& hour, std::int16_t& minute,
          std::int16_t& second, std::int32_t& full_year, const ClockIo& io) {
  std::array<char, 10> date{};
  std::array<char, 8> time{};
  datetm(date, time, io);
  auto pair = [&io](char first, char second_char) {
    const std::int32_t tens = numct(std::string_view(&first, 1), *io.listing);
    const std::int32_t ones = numct(std::string_view(&second_char, 1), *io.listing);
    return static_cast<std::int16_t>(10 * tens + ones);
  };
  month = pair(date[0], date[1]);
  day = pair(date[3], date[4]);
  year = pair(date[8], date[9]);
  hour = pair(time[0], time[1]);
  minute = pair(time[3], time[4]);
  second = pair(time[6], time[7]);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  full_year =
      is_digit(date[6]) && is_digit(date[7]) ? (date[6] - '0') * 1000 + (date[7] - '0') * 100 + year : 2000 + year;
}

std::int32_t day_number(std::int32_t year, std::int32_t month, std::int32_t day) {
  // Days since 1 March 2000 by the civil calendar (proleptic Gregorian), counted
  // in eras of 400 years from 1 March of a year divisible by 400, so that the
  // leap day ends its year.
  const std::int32_t y = year - 2000 - (month <= 2 ? 1 : 0);
  const std::int32_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int32_t year_of_era = y - era * 400;
  const std::int32_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int32_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

float t(float /*dummy*/, const ClockIo& io, Tcount& tcount) {
  std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t full_year = 0;
  zeit(year, month, day, hour, minute, second, full_year, io);
  const float clock_seconds =
      static_cast<float>(static_cast<double>(hour) * 3600.0 + static_cast<double>(minute) * 60.0 + second);
  const std::int32_t today = day_number(full_year, month, day);
  if (tcount.ncall < 2147483647) ++tcount.ncall;  // only the value 1 has a meaning
  if (tcount.ncall == 1) {
    tcount.tstart = clock_seconds;
    tcount.start_day = today;
  }
  // A fall (the local clock set back) shifts the value by the size of the change.
  const std::int32_t days = today - tcount.start_day;
  return static_cast<float>(static_cast<double>(clock_seconds) + 86400.0 * days - static_cast<double>(tcount.tstart));
}

}  // namespace tarnfit::clock
