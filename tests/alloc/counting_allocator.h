// The heap allocations counted so far in this process, on all threads.
#pragma once

#include <atomic>

namespace tarnfit::testing {
extern std::atomic<long> allocations;
// The operator new whose count (of `allocations`) this is throws bad_alloc
// (0: none): what a program short of memory meets at one place.
extern std::atomic<long> failing_allocation;
}  // namespace tarnfit::testing
