/*
 * Turns each input into ProfileInput records handed out one at a time through InputReader::next,
 * with a problem found in the input carried in the record's error text so that the batch can go
 * on. open_input chooses between a table reader that streams its file and a whole read of a
 * tarnfit.inp, whose single record is given once. The table reader gathers consecutive records of
 * one profile, holds the first record of the next profile over to the following call, and ends in
 * complete_profile, which subtracts the base and sets the start values, the title and the
 * tarnfit.inp text. make_profile reaches the same last step from arrays in memory.
 */
#include "batch/inputs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/errors.h"
#include "profiles/numbers.h"

namespace tarnfit::batch {
namespace {

// Held as a double so that values are compared in double precision before they are narrowed to
// float.
constexpr double kFloatMax = std::numeric_limits<float>::max();

// Changes A to Z alone and ignores the locale, so the bytes of other letters in UTF-8 pass through
// untouched.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The result is a view into the argument and must not outlive it. Blanks and tabs count, and a
// text of nothing else gives an empty view; without that early return, substr would throw on npos.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A header name without blanks around it, without a unit in parentheses or
// brackets after it, in lower case.
std::string column_key(std::string_view name) {
  name = trim(name);
  if (!name.empty() && (name.back() == ')' || name.back() == ']')) {
    // The last opening bracket of the same kind as the closing one starts the unit: "height (asl)
    // (m)" loses "(m)" and keeps "(asl)". A name that is wholly in brackets, such as "(m)", has
    // open == 0 and stays as it is rather than becoming empty.
    const auto open = name.find_last_of(name.back() == ')' ? '(' : '[');
    if (open != std::string_view::npos && open > 0) name = trim(name.substr(0, open));
  }
  return lower_ascii(name);
}

// Quotes the names, so that an empty name or one with blanks can be seen in the error message.
std::string header_list(const std::vector<std::string>& header) {
  std::string list;
  for (const std::string& name : header) {
    if (!list.empty()) list += ", ";
    list += "\"" + name + "\"";
  }
  return list;
}

// The column of `wanted`, or of the first of `defaults` found; the header's own
// spelling first, then by key.
std::optional<std::size_t> find_column(const std::vector<std::string>& header, const std::string& wanted,
                                       const std::vector<std::string>& defaults) {
  // Two passes, so that an exact spelling wins over a looser match further left: in the header
  // "Distance (m),distance" the name "distance" gives column 1, not 0. Within a pass the leftmost
  // column wins.
  const auto find = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (trim(header[i]) == trim(name)) return i;
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (column_key(header[i]) == column_key(name)) return i;
    }
    return std::nullopt;
  };
  // A name the user gave has no fallback to the defaults: a misspelt column is reported instead of
  // another one being read in its place.
  if (!wanted.empty()) return find(wanted);
  // The order of the defaults decides, not that of the header: with the columns "x,r" the distance
  // is "r", which stands before "x" in kDistanceNames.
  for (const std::string& name : defaults) {
    if (const auto column = find(name)) return column;
  }
  return std::nullopt;
}

// out_of_range is kept apart from no_data because the two end differently in take_point: no data
// skips the record, while a value out of range puts the whole profile in error.
enum class Cell { number, no_data, out_of_range };

// A cell's number: blanks around it allowed, a leading "+", and with the
// semicolon separator a decimal comma. Blank, words and values that are not
// finite numbers ("NaN", "-9999" is a number) are no data.
Cell parse_cell(std::string_view text, char separator, double& value) {
  text = trim(text);
  // Owns the altered text that the view below then points to, so it has to live until the number
  // is read.
  std::string comma_fixed;
  // A comma is taken as the decimal sign only when the cell has no point: "1,5" is read as 1.5,
  // while "1.234,5" goes to read_number unchanged.
  if (separator == ';' && text.find(',') != std::string_view::npos && text.find('.') == std::string_view::npos) {
    comma_fixed = std::string(text);
    std::replace(comma_fixed.begin(), comma_fixed.end(), ',', '.');
    text = comma_fixed;
  }
  switch (profiles::read_number(text, value)) {
    case profiles::NumberRead::number: return Cell::number;
    case profiles::NumberRead::out_of_range: return Cell::out_of_range;
    case profiles::NumberRead::not_a_number: break;
  }
  return Cell::no_data;
}

// Fills the profile of `out` from its points: the base, the heights above it,
// the start values, the title and the tarnfit.inp text. `where(i)` begins an
// error message about point i ("FILE: line N: ").
void complete_profile(ProfileInput& out, const std::vector<float>& distance, std::span<const double> elevation,
                      const ReadOptions& options, const std::function<std::string(std::size_t)>& where) {
  // The base is chosen from the whole set of elevations, so it has to be known before the first
  // height is made.
  out.base = profiles::choose_base(options.base, elevation);
  Profile& profile = out.profile;
  profile.height.clear();
  profile.height.reserve(elevation.size());
  for (std::size_t i = 0; i < elevation.size(); ++i) {
    // Subtracted in double and narrowed afterwards, which keeps small differences between large
    // elevations: 16777217 above a base of 16777216 is 1, whereas as a float the elevation would
    // round to 16777216 and the height would be 0.
    const double h = elevation[i] - out.base;
    // The absolute value, since a base given as a number or as the last point can leave negative
    // heights.
    if (std::abs(h) > kFloatMax) {
      out.error = where(i) + "a height above the base is beyond the range of single precision";
      // The heights made so far are dropped, and the distances are assigned only after the loop,
      // so a failed profile leaves here without points.
      profile.height.clear();
      profile.title = title_record(out.name);
      return;
    }
    profile.height.push_back(static_cast<float>(h));
  }
  profile.distance = distance;
  const profiles::StartValues start = profiles::default_start_values(profile.distance, profile.height);
  // An option replaces just its own start value; the other one still comes from the points.
  profile.relief = options.relief.value_or(start.relief);
  profile.axmax = options.axmax.value_or(start.axmax);
  // The full name is the title while inp_text runs and is cut to the fixed-width record
  // afterwards, so these lines must keep their order. When a start value is not finite, no
  // tarnfit.inp text is made and out.inp stays empty.
  profile.title = out.name;
  if (std::isfinite(profile.relief) && std::isfinite(profile.axmax)) out.inp = profiles::inp_text(profile);
  profile.title = title_record(out.name);
}

// Streams an export with one record of look-ahead. While have_record_ is true, fields_ holds a
// record that belongs to no finished profile yet. Profiles are runs of consecutive records with
// the same name, so a name that returns after another one starts a new profile. Once done_ is set,
// next gives nothing more.
class TableInput final : public InputReader {
 public:
  // reader_ is built on *bytes_. Members are initialised in the order of their declaration, so
  // bytes_ must stay declared before reader_.
  TableInput(std::unique_ptr<ByteSource> bytes, std::string source, ReadOptions options)
      : bytes_(std::move(bytes)), reader_(*bytes_), source_(std::move(source)), options_(std::move(options)) {}

  bool next(ProfileInput& out) override {
    if (done_) return false;
    out = ProfileInput{};
    out.source = source_;
    out.name = source_;
    out.from_table = true;
    // clear() keeps the capacity of the vectors, so the next profile can reuse their storage.
    distance_.clear();
    elevation_.clear();
    lines_.clear();
    // A pending error comes from a record that could not be read, which ends the file; it is given
    // out before anything tries to read on.
    if (pending_) return emit_pending(out);
    try {
      // The header is read on the first call and not in the constructor, so that its errors come
      // out as a profile's row like the others. started_ is set first, so the header is tried
      // once.
      if (!started_) {
        started_ = true;
        if (!start(out)) return emit(out, true);
      }
      // A record that ended the previous profile is still in fields_ and is used now; reading here
      // without the test would lose that profile's first point.
      if (!have_record_) have_record_ = reader_.next(fields_);
      if (!have_record_) {
        // The end of the file after at least one profile has been given. The last profile does not
        // set done_ itself, so the end is found by this further call.
        if (emitted_ > 0) return done_ = true, false;
        // A header alone: one profile without points, or, grouped, no profile.
        out.line = header_line_ + 1;
        if (profile_column_) {
          out.error = message(header_line_, "no records after the header");
        } else {
          complete_profile(out, {}, {}, options_, [&](std::size_t) { return message(out.line, ""); });
        }
        return emit(out, true);
      }
      // A copy of the name, since fields_ is overwritten by each further read. Without a profile
      // column it is empty and the input's own name stays.
      const std::string group = cell(profile_column_);
      if (profile_column_) out.name = group;
      out.line = reader_.record_line();
      do {
        // Leaves have_record_ set, so the record that names another profile waits for the next
        // call. With the names A, A, B the first call takes two records and the second starts at
        // B.
        if (profile_column_ && cell(profile_column_) != group) break;
        if (!take_point(out)) return emit(out, true);
        try {
          have_record_ = reader_.next(fields_);
        } catch (const TableError& error) {
          // A record that cannot be read is the end of the file. When the part
          // of it before the fault names another profile, the profile read so
          // far is whole: it gets its row, the broken record's profile the error.
          const std::vector<std::string> before = reader_.fields_before_fault();
          // The fault stays with the current profile when there is no profile column, when that
          // profile is already in error, when the broken record stops before its profile cell, or
          // when it names the same profile. Rethrown, it reaches the handler below, which ends the
          // input.
          if (!profile_column_ || !out.error.empty() || *profile_column_ >= before.size() ||
              before[*profile_column_] == group) {
            throw;
          }
          // Clearing have_record_ ends the loop, and the finished profile goes out without done_,
          // so that the next call can give the pending error as a row of its own.
          pending_ = Pending{before[*profile_column_], reader_.record_line(), message(error.line(), error.problem())};
          have_record_ = false;
        }
      } while (have_record_);
    } catch (const TableError& error) {
      // An error found earlier in the profile is kept, as the first cause.
      if (out.error.empty()) out.error = message(error.line(), error.problem());
      return emit(out, true);
    } catch (const std::bad_alloc&) {
      release_points();
      out.error = message(reader_.record_line(),
                          "out of memory: the profile's points up to this line need more "
                          "memory than the system allows; the rest of the input is not read");
      return emit(out, true);
    }
    finish(out);
    return emit(out, false);
  }

  std::uint64_t bytes_read() const override { return reader_.bytes_taken(); }

 private:
  // FileError is made for its wording alone. An empty problem gives just the beginning of a
  // message, which is what complete_profile asks of its callback.
  std::string message(long line, const std::string& problem) const {
    return io::FileError(source_, line, problem).what();
  }

  bool emit_pending(ProfileInput& out) {
    out.name = pending_->name;
    out.line = pending_->line;
    out.error = pending_->error;
    pending_.reset();
    return emit(out, true);
  }

  // Returns true so that next can end with it. A record in error gets its title here, because it
  // may not have reached complete_profile. Failed profiles count in emitted_ too, which keeps the
  // end of the file from being taken for a header without records.
  bool emit(ProfileInput& out, bool last) {
    if (!out.error.empty()) out.profile.title = title_record(out.name);
    ++emitted_;
    if (last) done_ = true;
    return true;
  }

  bool start(ProfileInput& out) {
    std::vector<std::string> header;
    if (!reader_.read_header(header)) {
      out.error = message(1, "the file is empty: the first line must be the header of the columns");
      return false;
    }
    header_line_ = reader_.record_line();
    const auto distance = find_column(header, options_.distance_column, kDistanceNames);
    const auto height = find_column(header, options_.height_column, kHeightNames);
    const auto describe = [](const std::string& wanted, const std::vector<std::string>& defaults) {
      if (!wanted.empty()) return "no column \"" + wanted + "\"";
      std::string names;
      for (const std::string& name : defaults) names += (names.empty() ? "\"" : ", \"") + name + "\"";
      return "no column named " + names;
    };
    // Missing columns are gathered into one message, joined by "; ", so that the user can mend the
    // command in one go.
    std::string missing;
    if (!distance) missing = describe(options_.distance_column, kDistanceNames) + " for the distance";
    if (!height) {
      missing += (missing.empty() ? "" : "; ") + describe(options_.height_column, kHeightNames) + " for the elevation";
    }
    // The profile column has no default names: unless it is asked for, the whole table is one
    // profile.
    if (!options_.profile_column.empty()) {
      profile_column_ = find_column(header, options_.profile_column, {});
      if (!profile_column_) {
        missing += (missing.empty() ? "" : "; ") + std::string("no column \"") + options_.profile_column +
                   "\" for the profile";
      }
    }
    if (!missing.empty()) {
      out.error = message(header_line_, missing + " (the header holds " + header_list(header) + ")");
      return false;
    }
    distance_column_ = *distance;
    height_column_ = *height;
    return true;
  }

  // A record shorter than the header gives an empty cell instead of a read past its end; for a
  // distance or an elevation that then counts as no data.
  std::string cell(std::optional<std::size_t> column) const {
    return column && *column < fields_.size() ? fields_[*column] : std::string();
  }

  void release_points() {
    distance_ = {};
    elevation_ = {};
    lines_ = {};
  }

  // Takes the record's point into the profile. False when the input is to be
  // read no further: a profile of one file beyond kMaxProfilePoints (the rest
  // of the file is the same profile); in a grouped export the records of such
  // a profile are passed over up to the next profile.
  bool take_point(ProfileInput& out) {
    // Tested before the record is parsed, so a profile of exactly kMaxProfilePoints points passes
    // and the error names the record that follows them.
    if (distance_.size() >= kMaxProfilePoints) {
      if (out.error.empty()) {
        release_points();
        out.error = message(reader_.record_line(), "more than " + std::to_string(kMaxProfilePoints) +
                                                       " points: a profile may hold at most that many" +
                                                       (profile_column_ ? "" : "; the rest of the input is not read"));
      }
      // With a profile column reading goes on, because another profile may follow; without one the
      // caller ends the input.
      return profile_column_.has_value();
    }
    double distance = 0.0, elevation = 0.0;
    const Cell d = parse_cell(cell(distance_column_), reader_.separator(), distance);
    const Cell e = parse_cell(cell(height_column_), reader_.separator(), elevation);
    // When both cells are out of range the distance is the one named. Such a record also counts as
    // skipped below, since its cell is not a number.
    if (out.error.empty() && (d == Cell::out_of_range || e == Cell::out_of_range)) {
      out.error = message(reader_.record_line(),
                          "the " + std::string(d == Cell::out_of_range ? "distance" : "elevation") + " \"" +
                              std::string(trim(cell(d == Cell::out_of_range ? distance_column_ : height_column_))) +
                              "\" is beyond the range of double precision");
    }
    if (d != Cell::number || e != Cell::number) {
      ++out.skipped;
      return true;
    }
    // Only the distance is checked here, as it is stored in single precision at once; an elevation
    // stays a double until the base has been subtracted.
    if (out.error.empty() && std::abs(distance) > kFloatMax) {
      out.error = message(reader_.record_line(), "the distance " + std::string(trim(cell(distance_column_))) +
                                                     " is beyond the range of single precision");
    }
    // The three vectors grow together, so index i means the same point in each; finish relies on
    // this to name the line of a height that is out of range.
    distance_.push_back(static_cast<float>(distance));
    elevation_.push_back(elevation);
    lines_.push_back(reader_.record_line());
    return true;
  }

  // A profile already in error is not completed: it keeps its first message and gets no heights
  // and no tarnfit.inp text.
  void finish(ProfileInput& out) {
    if (out.error.empty()) {
      complete_profile(out, distance_, elevation_, options_, [&](std::size_t i) { return message(lines_[i], ""); });
    }
  }

  std::unique_ptr<ByteSource> bytes_;
  TableReader reader_;
  std::string source_;
  ReadOptions options_;
  bool started_ = false;
  bool done_ = false;
  bool have_record_ = false;
  long emitted_ = 0;
  long header_line_ = 0;
  std::size_t distance_column_ = 0;
  std::size_t height_column_ = 0;
  std::optional<std::size_t> profile_column_;
  std::vector<std::string> fields_;
  std::vector<float> distance_;
  std::vector<double> elevation_;
  std::vector<long> lines_;  // of each point's record, for messages
  // A record that could not be read after a whole profile, in a profile of
  // its own that comes next.
  struct Pending {
    std::string name;
    long line = 0;
    std::string error;
  };
  std::optional<Pending> pending_;
};

// One profile, already read from `bytes` bytes.
class SingleInput final : public InputReader {
 public:
  explicit SingleInput(ProfileInput profile, std::uint64_t bytes = 0) : profile_(std::move(profile)), bytes_(bytes) {}
  bool next(ProfileInput& out) override {
    if (done_) return false;
    out = std::move(profile_);
    done_ = true;
    return true;
  }
  std::uint64_t bytes_read() const override { return bytes_; }

 private:
  ProfileInput profile_;
  std::uint64_t bytes_;
  bool done_ = false;
};

class OwnedStringSource final : public ByteSource {
 public:
  // source_ is built from the member and not from the parameter, which has been moved from by
  // then; text_ must stay declared before source_.
  explicit OwnedStringSource(std::string text) : text_(std::move(text)), source_(text_) {}
  std::size_t read(char* buffer, std::size_t size) override { return source_.read(buffer, size); }

 private:
  std::string text_;
  StringSource source_;
};

ProfileInput failed(const std::string& argument, const std::string& problem) {
  ProfileInput profile;
  profile.name = profile.source = argument;
  profile.error = io::FileError(argument, 0, problem).what();
  profile.profile.title = title_record(argument);
  return profile;
}

// A tarnfit.inp input: read whole (at most kMaxInpBytes), then with tarnfit's
// own reader.
std::unique_ptr<InputReader> read_inp_file(FileSource& file, const std::string& argument) {
  std::string text;
  try {
    char block[1 << 16];
    for (std::size_t count; (count = file.read(block, sizeof block)) > 0;) {
      // Tested before the block is appended, so the text held never exceeds 64 << 20 = 67108864
      // bytes, which the message gives as 64 MiB by shifting back.
      if (text.size() + count > kMaxInpBytes) {
        return std::make_unique<SingleInput>(
            failed(argument, "larger than " + std::to_string(kMaxInpBytes >> 20) +
                                 " MiB: this is not a tarnfit.inp (the rest is not read)"),
            text.size() + count);
      }
      text.append(block, count);
    }
    // Taken before the text is moved away, after which its size could not be relied on.
    const std::uint64_t bytes = text.size();
    ProfileInput profile = read_inp_text(std::move(text), argument);
    // The record is replaced as a whole, so the surplus points go with it. An error from the
    // reader is kept, as it comes first.
    if (profile.error.empty() && profile.profile.distance.size() > kMaxProfilePoints) {
      profile = failed(
          argument, "more than " + std::to_string(kMaxProfilePoints) + " points: a profile may hold at most that many");
    }
    return std::make_unique<SingleInput>(std::move(profile), bytes);
  } catch (const TableError& error) {
    return std::make_unique<SingleInput>(failed(argument, error.problem()), text.size());
  } catch (const std::bad_alloc&) {
    const std::uint64_t bytes = text.size();
    text = {};
    return std::make_unique<SingleInput>(
        failed(argument, "out of memory: the file needs more memory than the system allows"), bytes);
  }
}

// A format given by the user overrides the name. By name, the ending must be in lower case with
// something before it: "a.inp" is one, ".inp" and "a.INP" are not, and "-" is read as a table.
bool is_inp(const std::string& argument, InputFormat format) {
  if (format != InputFormat::automatic) return format == InputFormat::inp;
  return argument.size() > 4 && argument.ends_with(".inp");
}

}  // namespace

std::string title_record(std::string_view text) {
  std::string title(text.substr(0, std::min(text.size(), kTitleColumns)));
  for (char& c : title) {
    // Through unsigned char, because where char is signed the bytes from 0x80 up are negative and
    // would be blanked as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  title.resize(kTitleColumns, ' ');
  return title;
}

ProfileInput make_profile(std::string name, std::span<const double> distance, std::span<const double> elevation,
                          const ReadOptions& options) {
  ProfileInput out;
  out.name = out.source = std::move(name);
  if (distance.size() != elevation.size()) {
    out.error = out.name + ": " + std::to_string(distance.size()) + " distances but " +
                std::to_string(elevation.size()) + " elevations";
    out.profile.title = title_record(out.name);
    return out;
  }
  std::vector<float> kept_distance;
  std::vector<double> kept_elevation;
  // Maps a kept point back to its place in the caller's arrays: when the second of three points is
  // not finite it holds 0 and 2, and a message about kept point 1 names point 3.
  std::vector<std::size_t> kept_index;
  for (std::size_t i = 0; i < distance.size(); ++i) {
    if (!std::isfinite(distance[i]) || !std::isfinite(elevation[i])) {
      ++out.skipped;
      continue;
    }
    // The first distance out of range is the one reported; the loop still runs to the end, so
    // skipped counts over the whole arrays.
    if (std::abs(distance[i]) > kFloatMax && out.error.empty()) {
      out.error =
          out.name + ": point " + std::to_string(i + 1) + ": the distance is beyond the range of single precision";
    }
    kept_distance.push_back(static_cast<float>(distance[i]));
    kept_elevation.push_back(elevation[i]);
    kept_index.push_back(i);
  }
  if (!out.error.empty()) {
    out.profile.title = title_record(out.name);
    return out;
  }
  complete_profile(out, kept_distance, kept_elevation, options,
                   [&](std::size_t i) { return out.name + ": point " + std::to_string(kept_index[i] + 1) + ": "; });
  return out;
}

std::unique_ptr<InputReader> read_table_text(std::string text, const std::string& name, const ReadOptions& options) {
  return std::make_unique<TableInput>(std::make_unique<OwnedStringSource>(std::move(text)), name, options);
}

std::unique_ptr<InputReader> open_input(const std::string& argument, const ReadOptions& options) {
  std::unique_ptr<FileSource> file;
  if (argument == "-") {
    file = std::make_unique<FileSource>(STDIN_FILENO, false, options.stop);
  } else {
    // Not waiting in open() for a FIFO's writer: the read waits, and a stop ends it.
    const int fd = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      return std::make_unique<SingleInput>(failed(argument, std::string("cannot open: ") + std::strerror(errno)));
    }
    file = std::make_unique<FileSource>(fd, true, options.stop);
    // Opening a directory for reading succeeds, so it is told apart here. Asking the descriptor
    // and not the path means that the answer is about the file that was opened.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      return std::make_unique<SingleInput>(failed(argument, "cannot open: it is a directory"));
    }
  }
  // A table takes the source over and reads it as its profiles are asked for, whereas a
  // tarnfit.inp is read to its end before this function returns.
  if (!is_inp(argument, options.format)) return std::make_unique<TableInput>(std::move(file), argument, options);
  return read_inp_file(*file, argument);
}

std::optional<std::uint64_t> known_size(const std::string& argument) {
  struct stat status {};
  if (argument == "-") {
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Moving by 0 from the current place just asks for the offset. Standard input may have been
    // read in part already: at offset 400 of a 1000-byte file 600 bytes are left. An offset beyond
    // the end gives 0 instead of a negative size turned into a huge unsigned one.
    const off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    return offset >= 0 && offset <= status.st_size ? static_cast<std::uint64_t>(status.st_size - offset) : 0;
  }
  if (::stat(argument.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace tarnfit::batch
