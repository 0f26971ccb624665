// An allocator for the sweep's arrays of a cell each: hundreds of megabytes
// read in an order that jumps about them, where every access in 4 kB pages
// would also miss the address translation cache. Large arrays are aligned to
// 2 MB and offered to the kernel for transparent huge pages (where it allows
// them); small ones come from malloc.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnfit::hills {

template <typename T>
struct LargePages {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  LargePages() = default;
  template <typename U>
  LargePages(const LargePages<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* memory = nullptr;
    if (bytes >= 2 * kHugePage) {
      const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      memory = std::aligned_alloc(kHugePage, rounded);
      if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
      memory = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept { std::free(memory); }

  template <typename U>
  bool operator==(const LargePages<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeArray = std::vector<T, LargePages<T>>;

}  // namespace tarnfit::hills
