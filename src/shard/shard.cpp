/*
 * Cuts a run's items into parts, labels each part's output, and joins finished outputs again.
 * command_line_key hashes the options given through RunKey, and that text travels in the stamp, so
 * that the merge can tell outputs of different runs apart. stamp_line and parse_stamp are a pair:
 * the second accepts only what the first would write. The Merge constructor opens and checks every
 * file, then compares the parts with one another; write_to comes later and relies on the byte
 * offsets found then, opening each file again to copy its rows.
 */
#include "shard/shard.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace tarnfit::shard {

// A shard output checked for the merge: its stamp, its heading, where its
// rows begin and end.
struct Merge::Part {
  std::string path;
  Stamp stamp;
  std::string heading;
  // Byte offsets in the file, rows_end excluded. They are equal for a part without rows.
  std::uint64_t rows_begin = 0;
  std::uint64_t rows_end = 0;
};

namespace {

using Part = Merge::Part;

// The whole text must be the number: "12x" stops at the x and gives nothing, as do an empty text
// and a value too large for long. A minus sign is accepted, so callers check the range themselves.
std::optional<long> whole_number(std::string_view text) {
  long value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || stop != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string part_text(const Shard& shard) { return std::to_string(shard.part) + "/" + std::to_string(shard.parts); }

// The value of "key=value" among the blank-separated words of `text`.
std::optional<std::string_view> value_of(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    // The size test comes first so that word[key.size()] stays inside the word. The '=' test keeps
    // the key "run" from matching a word such as "runs=3".
    if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == '=') {
      return word.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Reads errno, so it must be called straight after the failed open, before another library call
// can change it.
std::string cannot_read(const std::string& path) { return path + ": cannot read: " + std::strerror(errno); }

// Reads only the two ends of the file: the stamp and heading at the front, the end line at the
// back. The rows between them are not looked at, so the cost does not grow with their number.
Part open_part(const std::string& program, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ShardError(cannot_read(path));
  struct stat status {};
  // The end line is found from st_size, which tells the length of the contents only for a regular
  // file, not for a pipe or a directory.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ShardError(path + ": not a regular file: a shard output is a file");
  }
  Part part{path, {}, {}, 0, 0};
  std::string first;
  // getline sets eof when the text runs out before a newline, so a line cut off in the middle is
  // refused too. The offsets below count on that newline.
  if (!std::getline(file, first) || file.eof()) {
    throw ShardError(path + ": not a shard output of " + program + " (it has no first line)");
  }
  const std::optional<Stamp> stamp = parse_stamp(first);
  if (!stamp || stamp->program != program) {
    throw ShardError(path + ": not a shard output of " + program + " (its first line is not \"# " + program +
                     " shard=K/N ...\")");
  }
  part.stamp = *stamp;
  if (!std::getline(file, part.heading) || file.eof()) {
    throw ShardError(path + ": part " + part_text(stamp->shard) + " has no heading: the shard did not finish");
  }
  // Each + 1 is a newline that getline took off: a stamp of 80 characters and a heading of 20 put
  // the first row at byte 102.
  part.rows_begin = first.size() + 1 + part.heading.size() + 1;
  const std::string end = end_line(*stamp);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::string tail(end.size(), '\0');
  // The sizes are unsigned: without this test a short file would make size - end.size() wrap round
  // to a huge offset. It also keeps the end line from overlapping the heading.
  if (size >= part.rows_begin + end.size()) {
    file.seekg(static_cast<std::streamoff>(size - end.size()));
    file.read(tail.data(), static_cast<std::streamsize>(end.size()));
  }
  if (!file) file.clear();
  if (size < part.rows_begin + end.size() || tail != end) {
    throw ShardError(path + ": part " + part_text(stamp->shard) + " has no last line \"" +
                     end.substr(0, end.size() - 1) + "\": the shard did not finish");
  }
  part.rows_end = size - end.size();
  return part;
}

// The parts in the order given must be 1..N of the first one's run.
void check_parts(const std::vector<Part>& parts) {
  // Needs at least one part; the Merge constructor refuses an empty list before it calls this.
  const Stamp& first = parts.front().stamp;
  // Keeps where each part number was first seen, so that the message about a duplicate can name
  // both files.
  std::map<long, const Part*> seen;
  for (const Part& part : parts) {
    const Stamp& stamp = part.stamp;
    if (stamp.run != first.run || stamp.shard.parts != first.shard.parts || stamp.total != first.total) {
      throw ShardError(part.path + ": part " + part_text(stamp.shard) + " of run " + stamp.run + ", but " +
                       parts.front().path + " is part " + part_text(first.shard) + " of run " + first.run +
                       ": the shards are not of one run (the same inputs and options)");
    }
    const auto [at, added] = seen.emplace(stamp.shard.part, &part);
    if (!added) {
      throw ShardError(part.path + ": part " + part_text(stamp.shard) + " is given twice (" + at->second->path +
                       " is that part too)");
    }
  }
  // With duplicates refused above and each K at most N, passing this loop means that there are
  // exactly N parts. The loop below then has only their order to check: 1/3, 3/3, 2/3 gets this
  // far and fails at place 2.
  for (long k = 1; k <= first.shard.parts; ++k) {
    if (seen.count(k) == 0) {
      throw ShardError("part " + std::to_string(k) + "/" + std::to_string(first.shard.parts) + " of run " + first.run +
                       " is missing: give the outputs of parts 1 to " + std::to_string(first.shard.parts) +
                       ", in order");
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    if (part.stamp.shard.part != static_cast<long>(i) + 1) {
      throw ShardError(part.path + ": part " + part_text(part.stamp.shard) + " is given in place " +
                       std::to_string(i + 1) + ": give the parts in order, 1 to " + std::to_string(first.shard.parts));
    }
    // Works the range out again from the total, so a stamp whose first and count do not fit its
    // K/N is refused.
    if (part.stamp.range != part_range(part.stamp.shard, first.total)) {
      throw ShardError(part.path + ": part " + part_text(part.stamp.shard) + " does not hold the " + part.stamp.items +
                       " that its part of " + std::to_string(first.total) + " holds");
    }
    if (part.heading != parts.front().heading) {
      throw ShardError(part.path + ": its heading is not that of " + parts.front().path);
    }
  }
}

// Pieces are cut by size, not at line ends, so `write` may get part of a row: 2.5 MiB of rows
// arrive as 1, 1 and 0.5 MiB. Each view is good only during its call, as the next read overwrites
// the buffer.
void copy_rows(const Part& part, const std::function<void(std::string_view)>& write) {
  std::ifstream file(part.path, std::ios::binary);
  if (!file) throw ShardError(cannot_read(part.path));
  file.seekg(static_cast<std::streamoff>(part.rows_begin));
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto buffer = std::make_unique<std::array<char, kPiece>>();
  for (std::uint64_t left = part.rows_end - part.rows_begin; left > 0;) {
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kPiece));
    file.read(buffer->data(), wanted);
    // The offsets date from the check in open_part; a short read means that the file has changed
    // since.
    if (file.gcount() != wanted) throw ShardError(part.path + ": became shorter while it was merged");
    write(std::string_view(buffer->data(), static_cast<std::size_t>(wanted)));
    left -= static_cast<std::uint64_t>(wanted);
  }
}

}  // namespace

Shard parse_shard(std::string_view text) {
  const auto slash = text.find('/');
  const auto part = slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(0, slash));
  const auto parts = slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(slash + 1));
  // The tests together also make N at least 1, which part_range needs for its division.
  if (!part || !parts || *part < 1 || *parts < *part || *parts > kMostParts) {
    throw ShardError("--shard: \"" + std::string(text) +
                     "\" is not K/N with 1 <= K <= N <= " + std::to_string(kMostParts) + " (part K of N, from 1)");
  }
  return {*part, *parts};
}

Range part_range(const Shard& shard, long total) {
  // total * k / parts, without the product, which a long total would overflow.
  const long whole = total / shard.parts, rest = total % shard.parts;
  // One formula gives both ends, so a part ends exactly where the next begins. For 10 items in 3
  // parts, whole is 3 and rest 1, and the bounds are 0, 3, 6 and 10. With N at most kMostParts,
  // rest * k stays below 10^12. With fewer items than parts, some parts are empty.
  const auto bound = [&](long k) { return whole * k + rest * k / shard.parts; };
  return {bound(shard.part - 1), bound(shard.part)};
}

RunKey& RunKey::add(std::string_view piece) {
  // Each piece with its length in front, so that pieces cannot run together.
  const std::string length = std::to_string(piece.size()) + ":";
  // "ab" then "c" is hashed as "2:ab1:c", but "a" then "bc" as "1:a2:bc".
  for (const std::string_view bytes : {std::string_view(length), piece}) {
    for (const char c : bytes) {
      // Without the cast, a byte above 127 would be sign-extended where char is signed and change
      // the upper bits of the hash as well.
      hash_ ^= static_cast<unsigned char>(c);
      hash_ *= 1099511628211ull;
    }
  }
  return *this;
}

RunKey& RunKey::add_file(const std::string& path) {
  add(path);
  struct stat status {};
  // The contents are not read. A file that stat cannot reach adds "?", which no size can spell,
  // and raises no error here.
  return add(::stat(path.c_str(), &status) == 0 ? std::to_string(status.st_size) : "?");
}

std::string RunKey::text() const {
  // 16 digits and the terminating null; the zero padding keeps the width fixed.
  std::array<char, 17> digits{};
  std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(hash_));
  return digits.data();
}

namespace {

bool named(const CLI::Option* option, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return option->check_name(name); });
}

}  // namespace

std::optional<std::string> other_option(const CLI::App& app, const std::vector<std::string>& allowed) {
  for (const CLI::Option* option : app.get_options()) {
    // Options are visited in the order the program defines them, so the name returned need not be
    // the first on the command line.
    if (option->count() > 0 && !named(option, allowed)) return option->get_name();
  }
  return std::nullopt;
}

std::string command_line_key(const CLI::App& app, std::string_view version, const std::vector<std::string>& left_out,
                             const std::vector<std::string>& files) {
  RunKey key;
  key.add(app.get_name()).add(version);
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0 || named(option, left_out)) continue;
    // The full list of the option's names, so that its short and long forms give the same key.
    key.add(option->get_name(true, true));
    const bool file = named(option, files);
    for (const std::string& value : option->results()) {
      if (file) {
        key.add_file(value);
      } else {
        key.add(value);
      }
    }
  }
  return key.text();
}

std::string stamp_line(const Stamp& stamp) {
  return "# " + stamp.program + " shard=" + part_text(stamp.shard) + " run=" + stamp.run +
         " first=" + std::to_string(stamp.range.first + 1) +
         " count=" + std::to_string(stamp.range.end - stamp.range.first) + " total=" + std::to_string(stamp.total) +
         " items=" + stamp.items + "\n";
}

std::string end_line(const Stamp& stamp) {
  return "# end of " + stamp.program + " shard=" + part_text(stamp.shard) + " run=" + stamp.run + "\n";
}

std::optional<Stamp> parse_stamp(std::string_view line) {
  if (!line.starts_with("# ")) return std::nullopt;
  const std::string_view rest = line.substr(2);
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  Stamp stamp;
  stamp.program = std::string(rest.substr(0, blank));
  const auto part = value_of(rest, "shard"), run = value_of(rest, "run"), first = value_of(rest, "first"),
             count = value_of(rest, "count"), total = value_of(rest, "total"), items = value_of(rest, "items");
  if (!part || !run || !first || !count || !total || !items) return std::nullopt;
  try {
    // A bad K/N here only means that the line is no stamp, so the error about --shard must not
    // reach the user.
    stamp.shard = parse_shard(*part);
  } catch (const ShardError&) {
    return std::nullopt;
  }
  const auto first_item = whole_number(*first), counted = whole_number(*count), all = whole_number(*total);
  if (!first_item || !counted || !all || *first_item < 1 || *counted < 0 || *all < 0) return std::nullopt;
  stamp.run = std::string(*run);
  stamp.range = {*first_item - 1, *first_item - 1 + *counted};
  stamp.total = *all;
  stamp.items = std::string(*items);
  // Writing the stamp again catches what the lookups let pass: fields in another order, extra or
  // repeated words, and numbers such as 02.
  if (stamp_line(stamp) != std::string(line) + "\n") return std::nullopt;  // only the form written
  return stamp;
}

Merge::Merge(const std::string& program, const std::vector<std::string>& paths) {
  if (paths.empty()) throw ShardError("--merge: give the shard outputs, parts 1 to N in order");
  parts_.reserve(paths.size());
  // All files are checked before write_to can be called, so a bad set of parts fails before any
  // output is made.
  for (const std::string& path : paths) parts_.push_back(open_part(program, path));
  check_parts(parts_);
}

// Defined here because destroying the vector needs the complete Part, which the header only
// declares.
Merge::~Merge() = default;

void Merge::write_to(const std::function<void(std::string_view)>& write) const {
  write(parts_.front().heading + "\n");
  for (const Part& part : parts_) copy_rows(part, write);
}

}  // namespace tarnfit::shard
