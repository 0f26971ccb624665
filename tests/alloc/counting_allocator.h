// The heap allocations counted so far in this process, on all threads.
#pragma once

#include <atomic>

namespace tarnfit::testing {
extern std::atomic<long> allocations;
}  // namespace tarnfit::testing
