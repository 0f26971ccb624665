#include "clock/fpenv.h"

#include <cfenv>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tarnfit::clock {

void set_up_floating_point() {
#if defined(__x86_64__) || defined(__i386__)
  // x87 control word: all six exceptions masked, 53-bit precision, round to nearest.
  const unsigned short x87_control = 0x027F;
  asm volatile("fldcw %0" : : "m"(x87_control));
  // SSE: all exceptions masked, round to nearest, no flush-to-zero, no denormals-are-zero.
  _mm_setcsr(0x1F80);
#else
  // Elsewhere the default environment is non-stop with rounding to nearest.
  std::fesetenv(FE_DFL_ENV);
  std::fesetround(FE_TONEAREST);
#endif
}

}  // namespace tarnfit::clock

namespace tarnfit::clock {

// On x86 the saved environment holds the x87 control word (precision and
// rounding) and the SSE control and status register alike.
FloatingPointGuard::FloatingPointGuard() {
  std::fegetenv(&saved_);
  set_up_floating_point();
}

FloatingPointGuard::~FloatingPointGuard() { std::fesetenv(&saved_); }

}  // namespace tarnfit::clock
