// The global operator new and, outside the sanitizer build, malloc and its
// kin, replaced by ones that count every allocation. Linked into the
// allocation test programs only.
#include "alloc/counting_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tarnfit::testing {
std::atomic<long> allocations{0};
std::atomic<long> failing_allocation{0};
}  // namespace tarnfit::testing

namespace {

void* counted(std::size_t size) {
  if (++tarnfit::testing::allocations == tarnfit::testing::failing_allocation.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* counted_aligned(std::size_t size, std::align_val_t alignment) {
  if (++tarnfit::testing::allocations == tarnfit::testing::failing_allocation.load()) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return counted_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return counted_aligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if TARNFIT_COUNT_MALLOC
// The C library's own allocations (the time zone, stdio buffers) are counted
// too, through its exported allocator.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
  ++tarnfit::testing::allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  ++tarnfit::testing::allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  ++tarnfit::testing::allocations;
  return __libc_realloc(p, size);
}
}
#endif
