// The run clock: datetm's texts, zeit's six integers and the elapsed seconds of t,
// with a set time and with the system clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.h"
#include "errors/error.h"
#include "io/errors.h"
#include "support/recording_writer.h"
#include "support/scratch_dir.h"

namespace tarnfit::clock {
namespace {

using tarnfit::testing::FakeTime;
using tarnfit::testing::RawTime;
using tarnfit::testing::RecordingWriter;

// The clock's character arrays have no terminating zero, so the string is built from their full
// range.
std::string text(const auto& chars) { return std::string(chars.begin(), chars.end()); }

class RunClockTest : public ::testing::Test {
 protected:
  // The ClockIo holds pointers to the caller's source and to the fixture's two writers, so the
  // source must live as long as the result is used.
  ClockIo io_for(LocalTimeSource& source) { return ClockIo{&source, &listing, &console}; }
  // Receives numct's error line; the year conversion reports to the console instead. The tests
  // check both, so a message sent to the wrong one is noticed.
  RecordingWriter listing;
  RecordingWriter console;
  Tcount tcount;  // the clock origin of the run under test
};

TEST_F(RunClockTest, TextsIntegersAndClockSecondsOfASetTime) {
  struct Case {
    const char* date;
    const char* time;
    const char* date_text;
    const char* time_text;
    // The year is the last two digits of the date text: 2003 gives 3, 1999 gives 99 and 2000 gives
    // 0.
    std::int16_t year, month, day, hour, minute, second;
    float clock_seconds;
  };
  // Clock seconds count from midnight: 13:45:07 is 13 * 3600 + 45 * 60 + 7 = 49507. Fractions are
  // cut off, not rounded, so 23:59:59.999 stays at 86399 and does not reach the next day.
  const Case cases[] = {
      {"20030211", "134507.000", "02-11-2003", "13:45:07", 3, 2, 11, 13, 45, 7, 49507.0f},
      {"20030211", "090503.250", "02-11-2003", "09:05:03", 3, 2, 11, 9, 5, 3, 32703.0f},
      {"19991231", "235959.999", "12-31-1999", "23:59:59", 99, 12, 31, 23, 59, 59, 86399.0f},
      {"20000101", "000000.000", "01-01-2000", "00:00:00", 0, 1, 1, 0, 0, 0, 0.0f},
      {"20241009", "102030.500", "10-09-2024", "10:20:30", 24, 10, 9, 10, 20, 30, 37230.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.date << ' ' << c.time);
    RawTime source(c.date, c.time);
    const ClockIo io = io_for(source);
    std::array<char, 10> date{};
    std::array<char, 8> time{};
    datetm(date, time, io);
    EXPECT_EQ(text(date), c.date_text);
    EXPECT_EQ(text(time), c.time_text);

    // No case expects -1, so an output that zeit leaves unset shows up.
    std::int16_t year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
    zeit(year, month, day, hour, minute, second, io);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(minute, c.minute);
    EXPECT_EQ(second, c.second);

    // With ncall at 0, t takes this call as the first of a run: it stores the clock seconds in
    // tstart and returns 0. Without the reset, later cases would be measured from the first one's
    // start.
    tcount.ncall = 0;
    EXPECT_EQ(t(0.0f, io, tcount), 0.0f);
    EXPECT_EQ(tcount.tstart, c.clock_seconds);
  }
  // Checked once after all cases, as neither writer may receive anything for a valid time.
  EXPECT_TRUE(listing.records().empty());
  EXPECT_TRUE(console.records().empty());
}

TEST_F(RunClockTest, DatetmPassesTheYearThroughTheYearConversion) {
  // The year 0003 reads as 3, which the conversion turns into 2003.
  RawTime source("00030211", "134507.000");
  std::array<char, 10> date{};
  std::array<char, 8> time{};
  datetm(date, time, io_for(source));
  EXPECT_EQ(text(date), "02-11-2003");
  EXPECT_TRUE(console.records().empty());

  // A year the conversion does not know is reported and written back as it was,
  // right-aligned; zeit then takes its last two characters.
  source.set("01500211", "134507.000");
  datetm(date, time, io_for(source));
  EXPECT_EQ(text(date), "02-11- 150");
  // The console was still empty after the first reading, so this record belongs to the second.
  ASSERT_EQ(console.records().size(), 1u);
  EXPECT_EQ(console.records()[0], " ERROR in YR4C --- Year not recognized:  150");
  std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  zeit(year, month, day, hour, minute, second, io_for(source));
  EXPECT_EQ(year, 50);
  // The blank in "02-11- 150" would stop numct, but it lies before the two year characters that
  // zeit converts, so nothing is reported.
  EXPECT_TRUE(listing.records().empty());
}

TEST_F(RunClockTest, ZeitConvertsMonthDayYearHourMinuteSecondInThatOrder) {
  // Each clock text holds two characters that are not digits; the one reported
  // is the one converted first.
  struct Case {
    const char* date;
    const char* time;
    char reported;
  };
  // The date is YYYYMMDD. In "20x3021y" the x is in the year and the y is the second digit of the
  // day; y is reported because zeit converts the day first.
  const Case cases[] = {
      {"2003ab11", "134507.000", 'a'},   // first character of a pair before the second
      {"20030a1b", "134507.000", 'a'},   // month before day
      {"20x3021y", "134507.000", 'y'},   // day before year, though the year comes first
      {"20x30211", "1z4507.000", 'x'},   // year before hour
      {"20030211", "1g4h07.000", 'g'},   // hour before minute
      {"20030211", "134i0j.000", 'i'},   // minute before second
      {"20030211", "13450k.000", 'k'},   // the last character converted
      {"20030211", "134507xabc", '\0'},  // the fraction of a second is not converted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.date << ' ' << c.time);
    RawTime source(c.date, c.time);
    // Each case has its own listing, since the fixture's would gather the error lines of the
    // earlier cases.
    RecordingWriter case_listing;
    const ClockIo io{&source, &case_listing, &console};
    std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Marks the case in which zeit has to return normally.
    if (c.reported == '\0') {
      zeit(year, month, day, hour, minute, second, io);
      EXPECT_TRUE(case_listing.records().empty());
      continue;
    }
    EXPECT_THROW(zeit(year, month, day, hour, minute, second, io), StopRun);
    // Exactly one record: the first bad character ends the conversion, so the second is never
    // reported.
    ASSERT_EQ(case_listing.records().size(), 1u);
    EXPECT_EQ(case_listing.records()[0],
              std::string(" ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = ") + c.reported);
  }
}

TEST_F(RunClockTest, FirstCallOfARunMarksItsStart) {
  FakeTime source("20030211", "134507.000");
  // The zero ncall alone decides that the start is not marked; the other two values are leftovers,
  // and the old tstart of 1000 must be overwritten.
  tcount = Tcount{0, 1000.0f, 12345};  // a start not yet marked
  EXPECT_EQ(t(0.0f, io_for(source), tcount), 0.0f);
  EXPECT_EQ(tcount.ncall, 1);
  EXPECT_EQ(tcount.tstart, 49507.0f);
}

TEST_F(RunClockTest, ElapsedSecondsSinceTheFirstCall) {
  struct Reading {
    const char* date;
    const char* time;
    // Seconds since the first reading of the case. Whole numbers of this size are exact in a
    // float, so they can be compared for equality.
    float elapsed;
  };
  struct Case {
    const char* name;
    std::vector<Reading> readings;
  };
  // Readings count whole seconds, so .100 to .900 of one second gives 0. In 2000 the 29th of
  // February lies between the two readings, giving 1 + 86400 = 86401, while 1900 and 2100 give 1.
  // Noon on 27 February 2100 to noon on 2 March is three days, and two days and 5 s make 172805.
  // Setting the clock back from 03:00:00 to 02:00:10 gives -3590.
  const Case cases[] = {
      {"same second", {{"20030211", "134507.100", 0}, {"20030211", "134507.900", 0}}},
      {"10 s later", {{"20030211", "134507.000", 0}, {"20030211", "134517.000", 10}}},
      {"hour end", {{"20030211", "125955.000", 0}, {"20030211", "130005.000", 10}}},
      {"midnight at year end",
       {{"20031231", "235958.000", 0},
        {"20031231", "235959.000", 1},
        {"20040101", "000000.000", 2},
        {"20040101", "000003.000", 5}}},
      {"month end", {{"20030131", "235959.000", 0}, {"20030201", "000001.000", 2}}},
      {"into a leap day", {{"20240228", "235959.000", 0}, {"20240229", "000000.000", 1}}},
      {"out of a leap day", {{"20240229", "235959.000", 0}, {"20240301", "000000.000", 1}}},
      {"no leap day", {{"20230228", "235959.000", 0}, {"20230301", "000000.000", 1}}},
      {"century end", {{"20991231", "235959.000", 0}, {"21000101", "000000.000", 1}}},
      // Century years are leap years only when divisible by 400.
      {"no leap day in 1900", {{"19000228", "235959.000", 0}, {"19000301", "000000.000", 1}}},
      {"leap day in 2000", {{"20000228", "235959.000", 0}, {"20000301", "000000.000", 86401}}},
      {"no leap day in 2100", {{"21000228", "235959.000", 0}, {"21000301", "000000.000", 1}}},
      {"no leap day in 2200", {{"22000228", "235959.000", 0}, {"22000301", "000000.000", 1}}},
      {"leap day in 2400", {{"24000228", "235959.000", 0}, {"24000229", "000000.000", 1}}},
      {"across 2100", {{"21000227", "120000.000", 0}, {"21000302", "120000.000", 3 * 86400}}},
      {"1999 to 2000", {{"19991231", "235959.000", 0}, {"20000101", "000001.000", 2}}},
      {"two days", {{"20030211", "120000.000", 0}, {"20030213", "120005.000", 172805}}},
      // A clock set back shifts the value by the size of the change, also when
      // it goes back over midnight.
      {"clock set back", {{"20031026", "030000.000", 0}, {"20031026", "020010.000", -3590}}},
      {"set back over midnight", {{"20031027", "000010.000", 0}, {"20031026", "235950.000", -20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's tcount is shared by all the cases; zeroing the count makes the first reading
    // of each case its new origin.
    tcount.ncall = 0;
    FakeTime source;
    // Built before any time is set: the clock asks the source on each call, so the set below takes
    // effect. It counts in the fixture's tcount, which the check on ncall relies on.
    const RunClock clock(io_for(source), tcount);
    std::int32_t calls = 0;
    for (const Reading& reading : c.readings) {
      source.set(reading.date, reading.time);
      EXPECT_EQ(clock(0.0f), reading.elapsed) << reading.date << ' ' << reading.time;
      // Every call adds one, also when the clock has gone back.
      EXPECT_EQ(tcount.ncall, ++calls);
    }
  }
}

TEST(SystemTime, GivesTheLocalDateAndTimeAsDigits) {
  SystemTime system;
  // Taken on either side of the reading, so the time it gives can be checked against a range
  // without knowing it exactly.
  const std::time_t before = std::time(nullptr);
  const PlatformTime now = system.now();
  const std::time_t after = std::time(nullptr);
  const std::string date = text(now.date);
  const std::string time = text(now.time);
  // The time is ten characters, hhmmss.sss, with the point at index 6.
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 6) {
      EXPECT_EQ(time[i], '.') << time;
    } else {
      EXPECT_TRUE(time[i] >= '0' && time[i] <= '9') << time;
    }
  }
  for (const char c : date) EXPECT_TRUE(c >= '0' && c <= '9') << date;

  std::tm local{};
  // std::tm counts years from 1900 and months from 0.
  local.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  local.tm_mon = std::stoi(date.substr(4, 2)) - 1;
  local.tm_mday = std::stoi(date.substr(6, 2));
  local.tm_hour = std::stoi(time.substr(0, 2));
  local.tm_min = std::stoi(time.substr(2, 2));
  local.tm_sec = std::stoi(time.substr(4, 2));
  // A negative value lets mktime work out whether summer time applies; 0 would shift the result by
  // an hour in summer.
  local.tm_isdst = -1;
  const std::time_t read = std::mktime(&local);
  // The texts are turned back into a time_t through local time, so a reading in UTC would fail
  // wherever the local offset is not zero. The two seconds of slack allow for the dropped
  // fraction.
  EXPECT_GE(read, before - 2) << date << ' ' << time;
  EXPECT_LE(read, after + 2) << date << ' ' << time;

  // Read afresh on every call: a later reading differs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const PlatformTime later = system.now();
  // The time text goes down to milliseconds, so a pause of 20 ms has to change it. The date is
  // joined on so that the whole reading is compared.
  EXPECT_NE(text(later.date) + text(later.time), date + time);
}

}  // namespace
}  // namespace tarnfit::clock
