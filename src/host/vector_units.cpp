#include "host/vector_units.h"

#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The C library's header names C's boolean type, which clang's C++ does not
// know by that name.
using _Bool = bool;
#endif
#include <sys/platform/x86.h>
#endif

namespace tarnfit::host {

#if __has_include(<sys/platform/x86.h>)

bool has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }

bool has_avx512() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL);
}

#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// (The processor is examined first: this may run in a static initialiser,
// before the compiler's library has examined it.)
bool has_avx2() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

bool has_avx512() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0;
  }();
  return available;
}

#else

bool has_avx2() { return false; }
bool has_avx512() { return false; }

#endif

}  // namespace tarnfit::host
