// Work items numbered 0, 1, 2, ... run on a fixed number of threads, handed
// out by the caller in order and taken back in order: tarnfit-batch's rows,
// tarnfit-profile's hills and the Python module's fits. At most `window` items
// are handed out and not yet taken back, so a caller that keeps each item's
// data in slot index % window needs no more than that; nothing is allocated
// per item. With no threads, each item runs on the caller's thread when it is
// handed out. A caller short of memory may end some of the threads and have an
// item run again (shrink(), run_again()).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel/thread.h"

namespace tarnfit::parallel {

class OrderedPool {
 public:
  // Runs work(index, worker, cancelled) once for each item handed out, where
  // `worker` (below the thread count, 0 without threads) names the thread, for
  // storage of its own. `work` should stop soon after `cancelled` becomes true;
  // what it throws is kept for the item (next_error()).
  using Work = std::function<void(std::size_t index, unsigned worker, const std::atomic<bool>& cancelled)>;
  OrderedPool(unsigned threads, std::size_t window, Work work);
  // Cancels what has not yet run and waits for the threads.
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  std::size_t window() const { return window_; }
  // The threads at work: fewer than asked for where the system refused some
  // or shrink() ended some. Safe to call from the work.
  unsigned threads() const { return active_.load(); }
  // The threads the system allowed when the pool was made (some of which it
  // gave back at once where memory was short).
  unsigned made() const { return made_; }
  // Items handed out so far; the next one handed out is this index.
  std::size_t handed_out() const { return handed_out_; }
  // Items taken back so far; the next one to take back is this index.
  std::size_t taken_back() const { return taken_back_; }
  // Whether one more item may be handed out (fewer than `window`, or the
  // room limit_room() gives, in flight).
  bool has_room() const { return handed_out_ - taken_back_ < room_; }
  std::size_t room() const { return room_; }
  // At most `items` (at least one, at most the window) in flight from now on.
  void limit_room(std::size_t items) { room_ = std::clamp<std::size_t>(items, 1, window_); }

  // Hands out item handed_out(), whose data the caller has put in place; there
  // must be room.
  void hand_out();
  // Waits until item taken_back() has run, at most `timeout`; true when it has.
  bool wait_next(std::chrono::milliseconds timeout);
  // Waits until item taken_back() has run.
  void wait_next();
  // Whether item taken_back() has run (it is in flight and done).
  bool next_done();
  // The exception that item taken_back() threw, or null; valid once it has run.
  std::exception_ptr next_error() const { return errors_[taken_back_ % window_]; }
  // Item taken_back() is taken back: its slot is free again.
  void take_back();

  // Ends all but `threads` of the threads, each once its item has run, and
  // gives back their stacks; the others run what is handed out. With none
  // left, the items handed out (and one to run again) run on the caller's
  // thread (now and later).
  void shrink(unsigned threads);
  // Item taken_back(), which has run, runs again before any other (on the
  // caller's thread at once when the pool has no threads).
  void run_again();

  // No further item starts, and the running ones see cancelled.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  void serve(unsigned worker);
  void run(std::size_t index, unsigned worker);
  void wake_for_waiting_items();  // under mutex_
  // Whether item taken_back_ is done, looking a while before the caller sleeps.
  bool next_done_soon(std::unique_lock<std::mutex>& lock);

  std::size_t window_;
  std::size_t room_;
  Work work_;
  std::atomic<bool> cancelled_{false};
  unsigned made_ = 0;
  std::atomic<unsigned> active_{0};         // threads 0 .. active_ - 1 take items; the others leave
  std::vector<std::exception_ptr> errors_;  // by slot
  std::vector<char> done_;                  // by slot, under mutex_
  std::size_t handed_out_ = 0;              // written by the caller only, read under mutex_
  std::size_t taken_back_ = 0;              // written by the caller only, under mutex_
  std::size_t next_to_run_ = 0;             // under mutex_
  bool closing_ = false;                    // under mutex_
  bool rerun_ = false;                      // item taken_back_ is to run again, under mutex_
  unsigned idle_ = 0;                       // threads waiting for an item, under mutex_
  unsigned looking_ = 0;                    // threads looking for an item before they sleep, under mutex_
  bool caller_waiting_ = false;             // the caller waits for item taken_back_, under mutex_
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable item_done_;
  std::vector<std::unique_ptr<StackThread>> threads_;
};

}  // namespace tarnfit::parallel
