// The address space a process may still map under its limit (RLIMIT_AS, as
// `ulimit -v` sets it). A program that must not run out of memory where it
// cannot recover (in a library that aborts) checks this before it starts.
#pragma once

#include <cstddef>
#include <optional>

namespace tarnfit::host {

// The limit less what the process has mapped now, in bytes (0 where it has
// mapped more); nothing where there is no limit or the mappings cannot be read.
std::optional<std::size_t> address_space_left();

// Under a limit, the threads share the C library's first heap instead of
// making one each: a heap of its own reserves 64 MiB of address space per
// thread. Without a limit nothing changes. Call before the threads are made.
void share_heap_under_limit();

}  // namespace tarnfit::host
