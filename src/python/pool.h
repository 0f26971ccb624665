// Work items run on a fixed number of threads of their own, each item's result
// or exception kept in its place, so the caller gets them back in order. Knows
// nothing of Python: the module waits on it with the GIL released.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnfit::python {

class OrderedPool {
 public:
  // Runs work(i, cancelled) for every i in [0, count), each i once, on
  // min(threads, count) threads (at least one). `work` should stop soon after
  // `cancelled` becomes true (the fits watch it through FitOptions::cancel).
  using Work = std::function<void(std::size_t i, const std::atomic<bool>& cancelled)>;
  OrderedPool(std::size_t count, unsigned threads, Work work);
  // Cancels what has not yet run and waits for the threads.
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Waits until every item has run, or `timeout` has passed; true when all ran.
  bool wait_for(std::chrono::milliseconds timeout);
  // No further item starts, and the running ones see cancelled().
  void cancel() { cancelled_.store(true); }

  // The exception that item i threw, or null; valid once wait_for gave true.
  std::exception_ptr error(std::size_t i) const { return errors_[i]; }

 private:
  void serve();

  std::size_t count_;
  Work work_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancelled_{false};
  std::vector<std::exception_ptr> errors_;
  std::mutex mutex_;
  std::condition_variable finished_;
  unsigned running_ = 0;  // threads still serving, under mutex_
  std::vector<std::jthread> threads_;
};

// The threads a pool gets when the caller names none: the processors this
// process may run on.

}  // namespace tarnfit::python
