#include "parallel/thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnfit::parallel {
namespace {

[[noreturn]] void refuse(int error) { throw std::system_error(error, std::generic_category(), "thread"); }

}  // namespace

std::size_t thread_stack_bytes() {
  pthread_attr_t attributes;
  std::size_t bytes = 0;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
  }
  constexpr std::size_t kFallback = std::size_t{8} << 20;
  return bytes > 0 ? bytes : kFallback;
}

StackThread::StackThread(std::function<void()> body) : body_(std::move(body)) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t stack_bytes = (thread_stack_bytes() + page - 1) / page * page;
  mapping_bytes_ = stack_bytes + page;
  mapping_ = ::mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    refuse(errno);
  }
  // The lowest page stays unmapped for access: an overflow faults there. A
  // stack without it (the system short of mappings) is refused as a stack
  // that cannot be mapped is, rather than left to overflow into other memory.
  if (::mprotect(mapping_, page, PROT_NONE) != 0) {
    const int error = errno;
    ::munmap(mapping_, mapping_bytes_);
    mapping_ = nullptr;
    refuse(error);
  }
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, static_cast<char*>(mapping_) + page, stack_bytes);
    if (error == 0) error = pthread_create(&id_, &attributes, &StackThread::start, this);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    ::munmap(mapping_, mapping_bytes_);
    refuse(error);
  }
}

StackThread::~StackThread() {
  pthread_join(id_, nullptr);
  ::munmap(mapping_, mapping_bytes_);
}

void* StackThread::start(void* self) {
  static_cast<StackThread*>(self)->body_();
  return nullptr;
}

}  // namespace tarnfit::parallel
