// Shards: the K-th of N contiguous parts of a run's items (the profiles of
// tarnfit-batch, the hills of tarnfit-profile), run as separate processes (a
// job array's tasks), and their outputs joined back into exactly the output of
// the whole run.
//
// A shard's CSV output is the run's output for its items between two comment
// lines: a first line, the stamp, that names the program, the part, the run
// (a key of its inputs and options) and the items, and a last line that says
// the part was finished:
//
//   # tarnfit-batch shard=2/7 run=5f3a9c0d12e4b6a8 first=144 count=143 total=1000 items=profiles
//   profile,title,...
//   ...
//   # end of tarnfit-batch shard=2/7 run=5f3a9c0d12e4b6a8
//
// pandas reads it with read_csv(path, comment="#"). The merge checks that the
// outputs given are parts 1 to N of one run, each once, in order, each
// finished, with the same heading, and writes the heading once and the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace tarnfit::shard {

class ShardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Part `part` (from 1) of `parts`.
struct Shard {
  long part = 1;
  long parts = 1;
  friend bool operator==(const Shard&, const Shard&) = default;
};

inline constexpr long kMostParts = 1000000;

// "K/N" with 1 <= K <= N <= kMostParts; ShardError naming the option otherwise.
Shard parse_shard(std::string_view text);

// The items of a part: those with 0-based index in [first, end). The parts
// are contiguous, in order, and differ in size by one at most.
struct Range {
  long first = 0;
  long end = 0;
  bool holds(long index) const { return index >= first && index < end; }
  friend bool operator==(const Range&, const Range&) = default;
};
Range part_range(const Shard& shard, long total);

// A key of what makes a run's output: every piece of text that names an input
// or an option, in order. Two runs with the same key give the same output.
class RunKey {
 public:
  RunKey& add(std::string_view piece);
  RunKey& add_file(const std::string& path);  // its name as given and its size
  std::string text() const;                   // 16 hexadecimal digits

 private:
  std::uint64_t hash_ = 14695981039346656037ull;  // FNV-1a, 64 bits
};

// The key of a run from its parsed command line: the program, its version,
// and every option given with its values in the order the program defines
// them, except `left_out` (options that do not change the output: the part,
// the output file, the threads); the values of the options `files` (the
// inputs) with the size of each file. The same inputs and options, given the
// same way, make the same key.
std::string command_line_key(const CLI::App& app, std::string_view version, const std::vector<std::string>& left_out,
                             const std::vector<std::string>& files);

// The first option given other than `allowed`, for --merge, which takes the
// output file and the shard outputs alone; nothing when there is none.
std::optional<std::string> other_option(const CLI::App& app, const std::vector<std::string>& allowed);

struct Stamp {
  std::string program;  // "tarnfit-batch"
  Shard shard;
  std::string run;  // RunKey::text()
  Range range;
  long total = 0;
  std::string items;  // "profiles", "hills"
};

// The first and last lines of a shard output, newline included.
std::string stamp_line(const Stamp& stamp);
std::string end_line(const Stamp& stamp);
// The stamp of a first line (newline left out), or nothing when it is none.
std::optional<Stamp> parse_stamp(std::string_view line);

// The join of shard outputs into the output of the whole run.
class Merge {
 public:
  // Checks the outputs at `paths`, all written by `program`: ShardError,
  // naming the file, when they are not parts 1 to N of one run, each once, in
  // order and finished, or cannot be read.
  Merge(const std::string& program, const std::vector<std::string>& paths);
  ~Merge();
  // Hands the whole run's output to `write` in pieces: the heading once, then
  // every part's rows. ShardError when a file can no longer be read.
  void write_to(const std::function<void(std::string_view)>& write) const;

  struct Part;  // one checked output, defined where the merge is

 private:
  std::vector<Part> parts_;
};

}  // namespace tarnfit::shard
