// A read that waits for its input and for a stop at once.
#pragma once

#include <sys/types.h>
#include <atomic>
#include <cstddef>

namespace tarnfit::io {

// What a read of read_or_stop() gave besides bytes.
inline constexpr ssize_t kReadStopped = -2;

// Reads up to `size` bytes from `fd` as they arrive (what a pipe holds, not a
// whole block), waiting until the input has bytes or its end (a FIFO without a
// writer yet has neither) or until `stop` is set, which `wake_fd` (when not
// -1) becomes readable to announce. The descriptor may be non-blocking.
// Returns the bytes read (0 at the end), -1 with errno for a read error, or
// kReadStopped once `stop` is set.
ssize_t read_or_stop(int fd, char* buffer, std::size_t size, const std::atomic<bool>* stop, int wake_fd);

}  // namespace tarnfit::io
