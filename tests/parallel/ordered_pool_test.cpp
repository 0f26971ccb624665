// The ordered pool where a caller short of memory ends its threads: an item
// handed back to run again still runs, whichever of run_again() and shrink()
// comes first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "parallel/ordered_pool.h"

namespace tarnfit::parallel {
namespace {

using namespace std::chrono_literals;

TEST(OrderedPool, AnItemToRunAgainRunsWhenTheLastThreadIsEnded) {
  for (const bool rerun_first : {true, false}) {
    SCOPED_TRACE(rerun_first ? "run_again, then shrink(0)" : "shrink(0), then run_again");
    std::vector<std::atomic<int>> runs(2);
    OrderedPool* pool_seen = nullptr;
    std::atomic<bool> busy{false};
    // Item 1 keeps the one thread until shrink() has begun to end it, so that
    // no thread takes item 0's second run before it leaves.
    OrderedPool pool(1, 4, [&](std::size_t index, unsigned, const std::atomic<bool>&) {
      ++runs[index];
      if (index == 1 && rerun_first) {
        busy.store(true);
        while (pool_seen->threads() > 0) std::this_thread::yield();
      }
    });
    pool_seen = &pool;
    ASSERT_EQ(pool.made(), 1u);
    pool.hand_out();
    pool.wait_next();
    if (rerun_first) {
      pool.hand_out();  // item 1, which the thread is busy with until the shrink
      while (!busy.load()) std::this_thread::yield();
      pool.run_again();
      pool.shrink(0);
    } else {
      pool.shrink(0);
      pool.run_again();
      pool.hand_out();
    }
    ASSERT_TRUE(pool.wait_next(5s)) << "item 0 never ran again";
    EXPECT_EQ(runs[0].load(), 2);
    pool.take_back();
    ASSERT_TRUE(pool.wait_next(5s));
    EXPECT_EQ(runs[1].load(), 1);
    pool.take_back();
    EXPECT_EQ(pool.threads(), 0u);
  }
}

}  // namespace
}  // namespace tarnfit::parallel
