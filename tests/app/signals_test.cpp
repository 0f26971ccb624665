// The stop signals set the run's cancellation flag once, remember the first
// signal, and are restored afterwards.
#include <gtest/gtest.h>

#include <csignal>

#include "app/signals.h"

namespace tarnfit::app {
namespace {

bool handler_is(int number, void (*handler)(int)) {
  struct sigaction current {};
  sigaction(number, nullptr, &current);
  return current.sa_handler == handler;
}

TEST(RunSignals, EachStopSignalSetsTheFlagAndTheFirstOneIsKept) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_name(number));
    RunSignals signals;
    EXPECT_FALSE(signals.cancel().load());
    EXPECT_EQ(signals.signal_number(), 0);
    ASSERT_EQ(std::raise(number), 0);
    EXPECT_TRUE(signals.cancel().load());
    EXPECT_EQ(signals.signal_number(), number);
    // The handler acted once: the signal is back to its default action.
    EXPECT_TRUE(handler_is(number, SIG_DFL));
    // Another stop signal keeps the first one's number.
    const int other = number == SIGTERM ? SIGHUP : SIGTERM;
    ASSERT_EQ(std::raise(other), 0);
    EXPECT_EQ(signals.signal_number(), number);
  }
}

TEST(RunSignals, EarlierDispositionsAreRestoredAndAFreshGuardStartsClear) {
  const auto before = std::signal(SIGINT, SIG_IGN);
  {
    RunSignals signals;
    EXPECT_FALSE(handler_is(SIGINT, SIG_IGN));
    std::raise(SIGINT);
  }
  EXPECT_TRUE(handler_is(SIGINT, SIG_IGN));
  std::signal(SIGINT, before);
  RunSignals fresh;
  EXPECT_FALSE(fresh.cancel().load());
  EXPECT_EQ(fresh.signal_number(), 0);
}

}  // namespace
}  // namespace tarnfit::app
