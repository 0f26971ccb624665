// Which vector instructions this processor and system run. Asked of the C
// library where it can tell (glibc has examined the processor as the process
// started); otherwise examined here, once. Each examination of the processor
// traps in a virtual machine (about 5 microseconds here), and a short run's
// whole process is a few milliseconds.
#pragma once

namespace tarnfit::host {

// AVX2, with the system's saving of its registers.
bool has_avx2();
// AVX-512 F, DQ and VL, with the system's saving of their registers.
bool has_avx512();

}  // namespace tarnfit::host
