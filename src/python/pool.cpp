#include "python/pool.h"

#include <algorithm>

#include "clock/fpenv.h"

namespace tarnfit::python {

OrderedPool::OrderedPool(std::size_t count, unsigned threads, Work work)
    : count_(count), work_(std::move(work)), errors_(count) {
  const auto wanted =
      static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(count, 1)));
  running_ = wanted;
  threads_.reserve(wanted);
  for (unsigned t = 0; t < wanted; ++t) threads_.emplace_back([this] { serve(); });
}

OrderedPool::~OrderedPool() {
  cancel();
  threads_.clear();  // joins
}

void OrderedPool::serve() {
  {
    // The thread's own floating-point environment for everything it runs;
    // whatever the creating thread had set is back when the thread ends.
    const clock::FloatingPointGuard environment;
    for (std::size_t i = next_++; i < count_ && !cancelled_.load(); i = next_++) {
      try {
        work_(i, cancelled_);
      } catch (...) {
        errors_[i] = std::current_exception();
      }
    }
  }
  const std::lock_guard lock(mutex_);
  if (--running_ == 0) finished_.notify_all();
}

bool OrderedPool::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace tarnfit::python
