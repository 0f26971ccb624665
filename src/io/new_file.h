// Creating the files that the programs write, and writing whole records to
// them: one routine for every program, so that none replaces a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnfit::io {

// Creates `path` for writing, new: a file that exists, or a link in its place
// (even a dangling one), is never opened. Returns the descriptor (close-on-
// exec), or -1 with errno set (EEXIST when something is in the way).
int create_new_file(const std::string& path);

// True when `a` and `b` name one file, whichever path each takes (links,
// "..", a hard link): by device and inode where both exist, and where neither
// does, by the same name in one folder. So two outputs that are to be made new
// are refused before either is made.
bool same_file(const std::string& a, const std::string& b);

// "PATH: already exists; remove or rename it first (it is never replaced)":
// what every program says of a new file whose name something else has.
std::string already_exists(const std::string& path);

// Writes `records` (whole records, each ending in a line end) to `fd`. When a
// write fails part way and `fd` is a regular file, the file is cut back to the
// end of the last whole record written, so that it holds whole records only.
// Returns 0, or the error (errno; ENOSPC for a write that wrote nothing
// without one). `whole_bytes` gets the bytes of the records written whole.
int write_whole_records(int fd, std::string_view records, std::size_t& whole_bytes);

// "cannot write: REASON" for the error of write_whole_records.
std::string cannot_write(int error);

// Writes `text` to a new file `path`; an existing file is never replaced,
// and a file that cannot be written whole (a full disk) is removed again.
// Returns the problem (already_exists, "PATH: cannot create: REASON", "PATH:
// cannot write: REASON"), or nothing.
std::string write_new_file(const std::string& path, std::string_view text);

}  // namespace tarnfit::io
