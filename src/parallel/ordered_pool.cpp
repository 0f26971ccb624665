#include "parallel/ordered_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "clock/fpenv.h"

namespace tarnfit::parallel {
namespace {

// How long a thread looks for work (or the caller for its item) before it
// sleeps: a few tens of microseconds, the cost of a wake-up on a busy machine.
constexpr int kSpins = 200;

}  // namespace

OrderedPool::OrderedPool(unsigned threads, std::size_t window, Work work)
    : window_(std::max<std::size_t>(window, 1)),
      room_(window_),
      work_(std::move(work)),
      errors_(window_),
      done_(window_, 0) {
  // Where the system refuses a thread (a limit of memory or of processes), the
  // pool works on those it made, or on the caller's thread when it made none.
  // A refusal for memory means that the stacks took nearly all there was:
  // half of them are given back, so that the work has room.
  active_.store(threads);
  bool short_of_memory = false;
  try {
    threads_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) threads_.push_back(std::make_unique<StackThread>([this, t] { serve(t); }));
  } catch (const std::system_error& error) {
    short_of_memory = error.code() == std::errc::not_enough_memory;
  } catch (const std::bad_alloc&) {
    short_of_memory = true;
  }
  made_ = static_cast<unsigned>(threads_.size());
  {
    const std::lock_guard lock(mutex_);
    active_.store(made_);
  }
  if (short_of_memory) shrink(static_cast<unsigned>(threads_.size() / 2));
}

OrderedPool::~OrderedPool() {
  cancel();
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();  // joins
}

void OrderedPool::run(std::size_t index, unsigned worker) {
  std::exception_ptr error;
  if (!cancelled_.load()) {
    try {
      work_(index, worker, cancelled_);
    } catch (...) {
      error = std::current_exception();
    }
  }
  errors_[index % window_] = error;
}

void OrderedPool::serve(unsigned worker) {
  // The thread's own floating-point environment for everything it runs.
  const clock::FloatingPointGuard environment;
  std::unique_lock lock(mutex_);
  const auto has_work = [&] { return rerun_ || next_to_run_ < handed_out_; };
  const auto ended = [&] { return worker >= active_.load(); };
  for (;;) {
    // A thread that has just finished looks for the next item a while
    // before it sleeps: short items then cost no wake-up each.
    ++looking_;
    for (int spin = 0; spin < kSpins && !closing_ && !ended() && !has_work(); ++spin) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    --looking_;
    ++idle_;
    work_ready_.wait(lock, [&] { return closing_ || ended() || has_work(); });
    --idle_;
    if (ended() || !has_work()) return;
    std::size_t index = taken_back_;
    if (rerun_) {
      rerun_ = false;
    } else {
      index = next_to_run_++;
    }
    lock.unlock();
    run(index, worker);
    lock.lock();
    done_[index % window_] = 1;
    // Woken only for the item it waits for: the others it takes as it passes.
    if (caller_waiting_ && index == taken_back_) item_done_.notify_one();
  }
}

void OrderedPool::hand_out() {
  const std::size_t index = handed_out_;
  if (threads_.empty()) {
    const clock::FloatingPointGuard environment;
    run(index, 0);
    done_[index % window_] = 1;
    ++handed_out_;
    return;
  }
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    ++handed_out_;
    // A sleeping thread is woken for an item that no thread looking for work
    // will take: short items then cost no wake-up each, and long ones find
    // every thread at work.
    const std::size_t waiting = handed_out_ - next_to_run_;
    wake = idle_ > 0 && waiting > looking_;
  }
  if (wake) work_ready_.notify_one();
}

void OrderedPool::wake_for_waiting_items() {
  if ((rerun_ || next_to_run_ < handed_out_) && idle_ > 0) work_ready_.notify_all();
}

bool OrderedPool::next_done_soon(std::unique_lock<std::mutex>& lock) {
  wake_for_waiting_items();
  for (int spin = 0; spin < kSpins && done_[taken_back_ % window_] == 0; ++spin) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  return done_[taken_back_ % window_] != 0;
}

bool OrderedPool::wait_next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (next_done_soon(lock)) return true;
  caller_waiting_ = true;
  const bool done = item_done_.wait_for(lock, timeout, [&] { return done_[taken_back_ % window_] != 0; });
  caller_waiting_ = false;
  return done;
}

void OrderedPool::wait_next() {
  std::unique_lock lock(mutex_);
  if (next_done_soon(lock)) return;
  caller_waiting_ = true;
  item_done_.wait(lock, [&] { return done_[taken_back_ % window_] != 0; });
  caller_waiting_ = false;
}

bool OrderedPool::next_done() {
  if (taken_back_ == handed_out_) return false;
  const std::lock_guard lock(mutex_);
  return done_[taken_back_ % window_] != 0;
}

void OrderedPool::shrink(unsigned threads) {
  if (threads >= threads_.size()) return;
  {
    const std::lock_guard lock(mutex_);
    active_.store(threads);
  }
  work_ready_.notify_all();
  threads_.resize(threads);  // joins the others, each after its item, and unmaps their stacks
  if (!threads_.empty()) return;
  // No thread is left to run what is handed out: first an item handed back to
  // run again (run_again() before shrink()) that no thread took before it left.
  const clock::FloatingPointGuard environment;
  if (rerun_) {
    rerun_ = false;
    run(taken_back_, 0);
    done_[taken_back_ % window_] = 1;
  }
  while (next_to_run_ < handed_out_) {
    const std::size_t index = next_to_run_++;
    run(index, 0);
    done_[index % window_] = 1;
  }
}

void OrderedPool::run_again() {
  const std::size_t index = taken_back_;
  if (threads_.empty()) {
    const clock::FloatingPointGuard environment;
    run(index, 0);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    done_[index % window_] = 0;
    errors_[index % window_] = nullptr;
    rerun_ = true;
  }
  work_ready_.notify_one();
}

void OrderedPool::take_back() {
  const std::lock_guard lock(mutex_);
  done_[taken_back_ % window_] = 0;
  errors_[taken_back_ % window_] = nullptr;
  ++taken_back_;
}

}  // namespace tarnfit::parallel
