// The process set-up that every program of tarnfit makes before its work: the
// standard descriptors held, SIGPIPE and SIGXFSZ ignored.
#pragma once

#include <optional>
#include <string>

namespace tarnfit::app {

// Gives each of the descriptors 0, 1 and 2 that the process was started without
// a placeholder (/dev/null, read-only), so that the run's own files never take
// these numbers: console text and messages cannot land in the listing, and a
// write to standard output still fails as it would on the closed descriptor.
// Returns 0, or the error (errno) of opening /dev/null when one was closed and
// no placeholder can be had: the run must not go on then.
int occupy_standard_descriptors();

// Ignores SIGPIPE and SIGXFSZ for the rest of the process (and for nothing it
// starts: the programs start no other), so that a closed pipe or the file size
// limit fails the write (EPIPE, EFBIG), which the program reports.
void ignore_write_signals();

// Both of the above for the program `program`. Returns nothing, or the exit
// status (2) after one line on standard error when a closed standard
// descriptor cannot be held.
std::optional<int> set_up_process(const char* program);

// Ends the process with `status` once the program's work is over (its files
// closed, its threads joined): standard output is flushed and the process
// exits without the teardown of the libraries loaded (GDAL's drivers, PROJ's
// database and their caches), which takes longer than a small run. A leak
// check of a sanitizer build runs first all the same.
[[noreturn]] void end_process(int status);

// Writes "PROGRAM: MESSAGE" on standard error and returns the error status, 2.
int fail(const char* program, const std::string& message);
// The same for a message already made, allocating nothing: for a run that has
// run out of memory.
int fail(const char* program, const char* message);

// Writes "PROGRAM: note: MESSAGE" on standard error.
void note(const char* program, const std::string& message);

}  // namespace tarnfit::app
