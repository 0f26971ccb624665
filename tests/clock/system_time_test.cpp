// The system clock converts each second once and keeps its local date and time
// for the readings within the same second. Every reading must still be the one
// a fresh localtime_r gives, across midnight, the new year and changes of the
// UTC offset, in both directions, and when the clock is set back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "driver/run.h"
#include "support/scratch_dir.h"

namespace tarnfit::clock {
namespace {

timespec set_time{};
timespec the_set_time() { return set_time; }

// Sets TZ for the life of the object and restores it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The platform texts of a second and nanoseconds, converted afresh.
std::string fresh_text(std::time_t second, long nanoseconds) {
  std::tm local{};
  ::localtime_r(&second, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d %H%M%S", &local);
  char milliseconds[16];
  std::snprintf(milliseconds, sizeof milliseconds, ".%03ld", nanoseconds / 1000000);
  return std::string(text) + milliseconds;
}

std::string text_of(const PlatformTime& time) {
  return std::string(time.date.begin(), time.date.end()) + " " + std::string(time.time.begin(), time.time.end());
}

TEST(SystemTime, EveryReadingIsTheLocalTimeOfItsSecond) {
  // Seconds since the epoch: the last second before a change, then the change.
  const std::vector<std::time_t> edges = {
      1774745999,  // 2026-03-29 01:59:59 CET, then 03:00:00 CEST in Berlin
      1792889999,  // 2026-10-25 02:59:59 CEST, then 02:00:00 CET
      1782856799,  // 2026-06-30 23:59:59 CEST, then midnight
      1798761599,  // 2026-12-31 23:59:59 UTC, then the new year
      1775316599,  // Lord Howe Island: its offset falls by half an hour
      1791043199,  // and rises by half an hour
  };
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "UTC"}) {
    const TimeZone time_zone(zone);
    SystemTime system_time(&the_set_time);
    for (const std::time_t edge : edges) {
      // From second to second, within the second, across the change, and set
      // back over it again.
      const std::time_t seconds[] = {edge - 10, edge - 9, edge, edge, edge + 1, edge + 1, edge, edge + 1, edge + 3600};
      const long nanoseconds[] = {0, 0, 0, 999999999, 1000000, 500000000, 250000000, 0, 7000000};
      for (std::size_t i = 0; i < std::size(seconds); ++i) {
        set_time = timespec{seconds[i], nanoseconds[i]};
        EXPECT_EQ(text_of(system_time.now()), fresh_text(seconds[i], nanoseconds[i]))
            << zone << " at " << seconds[i] << " s " << nanoseconds[i] << " ns";
      }
    }
  }
}

TEST(SystemTime, ReadsThePlatformClockAtEveryCall) {
  // The real clock: two readings 30 ms apart are 30 ms apart, whether or not a
  // second passed between them.
  SystemTime system_time;
  auto milliseconds_of_day = [](const PlatformTime& time) {
    auto digits = [&time](std::size_t at, std::size_t count) {
      int value = 0;
      for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (time.time[i] - '0');
      return value;
    };
    return ((digits(0, 2) * 60 + digits(2, 2)) * 60 + digits(4, 2)) * 1000 + digits(7, 3);
  };
  const int first = milliseconds_of_day(system_time.now());
  timespec pause{0, 30000000};
  ::nanosleep(&pause, nullptr);
  const int elapsed = (milliseconds_of_day(system_time.now()) - first + 86400000) % 86400000;
  EXPECT_GE(elapsed, 29);
  EXPECT_LT(elapsed, 2000);
}

// A moment that localtime_r cannot convert: its year does not fit an int.
timespec beyond_the_calendar() { return {std::numeric_limits<std::time_t>::max(), 0}; }

TEST(SystemTime, AClockThatCannotBeConvertedIsAFault) {
  SystemTime system_time(&beyond_the_calendar);
  try {
    system_time.now();
    ADD_FAILURE() << "no fault";
  } catch (const ClockFault& fault) {
    EXPECT_TRUE(std::string(fault.what()).starts_with("system clock: cannot read: no local time for this moment: "))
        << fault.what();
  }
}

TEST(SystemTime, AClockThatCannotBeReadEndsTheRunWithStatusTwo) {
  // Before, such a clock stood still and the time limit never came.
  testing::ScratchDir dir;
  testing::write_file(dir.file("tarnfit.inp"),
                      testing::read_file(std::string(TARNFIT_GOLDEN_DIR) + "/worked-example/tarnfit.inp"));
  SystemTime system_time(&beyond_the_calendar);
  std::FILE* console = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(errors, nullptr);
  int status = -1;
  status = driver::run_program(driver::kBuiltInSettings, system_time, errors, console, dir.path());
  std::rewind(errors);
  char message[512] = {};
  const std::size_t size = std::fread(message, 1, sizeof message - 1, errors);
  std::fclose(console);
  std::fclose(errors);
  EXPECT_EQ(status, 2);
  const std::string text(message, size);
  EXPECT_TRUE(text.starts_with("tarnfit: system clock: cannot read: no local time for this moment: ")) << text;
  EXPECT_TRUE(text.ends_with(" (the time limit cannot be kept)\n")) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  // The search never ran: no return line in the listing.
  EXPECT_EQ(testing::read_file(dir.file("tarnfit.lst")).find("RETURN VALUE"), std::string::npos);
}

}  // namespace
}  // namespace tarnfit::clock
