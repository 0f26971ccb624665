/*
 * Works out how much address space is left under the soft limit, and keeps glibc to one heap arena
 * when such a limit is set.
 */
#include "host/address_space.h"

#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnfit::host {
namespace {

std::optional<std::size_t> address_space_limit() {
  rlimit limit{};
  // A failed query counts as no limit, the same as RLIM_INFINITY.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The size of the mappings (the first field of /proc/self/statm, in pages).
std::optional<std::size_t> mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::optional<std::size_t> address_space_left() {
  const auto limit = address_space_limit();
  if (!limit) return std::nullopt;
  const auto mapped = mapped_bytes();
  if (!mapped) return std::nullopt;
  // Compared before subtracting, since the unsigned difference would wrap to a huge value once
  // more is mapped than allowed.
  return *limit > *mapped ? *limit - *mapped : 0;
}

void share_heap_under_limit() {
#if defined(__GLIBC__)
  if (address_space_limit()) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tarnfit::host
