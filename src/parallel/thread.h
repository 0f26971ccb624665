// A thread whose stack the pool maps itself and unmaps when the thread is
// joined. The C library keeps the stacks of the threads it made for reuse, so
// a pool that ends some of its threads to leave memory for the others gets
// their address space back only with stacks of its own.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace tarnfit::parallel {

// The stack size the system gives a thread made without attributes (the
// stack limit, or the C library's default where there is none): what each
// StackThread maps.
std::size_t thread_stack_bytes();

class StackThread {
 public:
  // Starts `body` on a new thread with a stack of the size the system gives
  // new threads; throws std::system_error when the system refuses the stack
  // or the thread (a limit of memory or of processes).
  explicit StackThread(std::function<void()> body);
  // Joins the thread and unmaps its stack.
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

 private:
  static void* start(void* self);

  std::function<void()> body_;
  void* mapping_ = nullptr;  // the guard page, then the stack
  std::size_t mapping_bytes_ = 0;
  pthread_t id_{};
};

}  // namespace tarnfit::parallel
