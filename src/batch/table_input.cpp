#include "batch/table_input.h"

#include <cmath>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "batch/cells.h"
#include "batch/columns.h"
#include "batch/profile_end.h"
#include "io/errors.h"

namespace tarnfit::batch {
namespace {

class TableInput final : public InputReader {
 public:
  TableInput(std::unique_ptr<ByteSource> bytes, std::string source, ReadOptions options)
      : bytes_(std::move(bytes)), reader_(*bytes_), source_(std::move(source)), options_(std::move(options)) {}

  bool next(ProfileInput& out) override {
    if (done_) return false;
    out = ProfileInput{};
    out.source = source_;
    out.name = source_;
    out.from_table = true;
    distance_.clear();
    elevation_.clear();
    lines_.clear();
    own_base_.reset();
    if (pending_) return emit_pending(out);
    try {
      if (!started_) {
        started_ = true;
        if (!start(out)) return emit(out, true);
      }
      if (!have_record_) have_record_ = reader_.next(fields_);
      if (!have_record_) {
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
      group_.assign(cell(profile_column_));
      if (profile_column_) out.name = group_;
      out.hill = std::string(trim(cell(hill_column_)));
      out.line = reader_.record_line();
      do {
        if (profile_column_ && cell(profile_column_) != group_) break;
        if (!take_point(out)) return emit(out, true);
        try {
          have_record_ = reader_.next(fields_);
        } catch (const TableError& error) {
          // A record that cannot be read is the end of the file. When the part
          // of it before the fault names another profile, the profile read so
          // far is whole: it gets its row, the broken record's profile the error.
          const std::vector<std::string> before = reader_.fields_before_fault();
          if (!profile_column_ || !out.error.empty() || *profile_column_ >= before.size() ||
              before[*profile_column_] == group_) {
            throw;
          }
          pending_ = Pending{before[*profile_column_], reader_.record_line(), message(error.line(), error.problem())};
          have_record_ = false;
        }
      } while (have_record_);
      // The profile made of its points: its tarnfit.inp text and the fit's form.
      finish(out);
    } catch (const TableError& error) {
      if (out.error.empty()) out.error = message(error.line(), error.problem());
      return emit(out, true);
    } catch (const std::bad_alloc&) {
      release_points();
      out.profile = {};
      out.inp = {};
      out.error = message(reader_.record_line(),
                          "out of memory: the profile's points up to this line need more "
                          "memory than the system allows; the rest of the input is not read");
      return emit(out, true);
    }
    return emit(out, false);
  }

  std::uint64_t bytes_read() const override { return reader_.bytes_taken(); }

 private:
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
    std::string missing;
    if (!distance) missing = describe(options_.distance_column, kDistanceNames) + " for the distance";
    if (!height) {
      missing += (missing.empty() ? "" : "; ") + describe(options_.height_column, kHeightNames) + " for the elevation";
    }
    if (!options_.profile_column.empty()) {
      profile_column_ = find_column(header, options_.profile_column, {});
      if (!profile_column_) {
        missing += (missing.empty() ? "" : "; ") + std::string("no column \"") + options_.profile_column +
                   "\" for the profile";
      }
    }
    if (options_.hill_column.empty()) {
      hill_column_ = find_column(header, "hill", {});
    } else {
      hill_column_ = find_column(header, options_.hill_column, {});
      if (!hill_column_) {
        missing +=
            (missing.empty() ? "" : "; ") + std::string("no column \"") + options_.hill_column + "\" for the hill";
      }
    }
    if (!missing.empty()) {
      out.error = message(header_line_, missing + " (the header holds " + header_list(header) + ")");
      return false;
    }
    distance_column_ = *distance;
    height_column_ = *height;
    base_column_ = find_column(header, "base", {});
    // The place columns, where they are not the distance or the elevation.
    const auto place_column = [&](const char* name) -> std::optional<std::size_t> {
      const auto column = find_column(header, name, {});
      return column == distance_column_ || column == height_column_ ? std::nullopt : column;
    };
    x_column_ = place_column("x");
    y_column_ = place_column("y");
    crs_column_ = place_column("crs");
    radius_column_ = place_column("radius");
    return true;
  }

  std::string_view cell(std::optional<std::size_t> column) const {
    return column && *column < fields_.size() ? fields_[*column] : std::string_view();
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
    if (distance_.size() >= kMaxProfilePoints) {
      if (out.error.empty()) {
        release_points();
        out.error = message(reader_.record_line(), "more than " + std::to_string(kMaxProfilePoints) +
                                                       " points: a profile may hold at most that many" +
                                                       (profile_column_ ? "" : "; the rest of the input is not read"));
      }
      return profile_column_.has_value();
    }
    double distance = 0.0, elevation = 0.0;
    const Cell d = parse_cell(cell(distance_column_), reader_.separator(), distance);
    const Cell e = parse_cell(cell(height_column_), reader_.separator(), elevation);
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
    if (out.error.empty() && std::abs(distance) > kFloatMax) {
      out.error = message(reader_.record_line(), "the distance " + std::string(trim(cell(distance_column_))) +
                                                     " is beyond the range of single precision");
    }
    double base = 0.0;
    if (!own_base_ && base_column_ && parse_cell(cell(base_column_), reader_.separator(), base) == Cell::number) {
      own_base_ = base;
    }
    take_place(out.place);
    distance_.push_back(static_cast<float>(distance));
    elevation_.push_back(elevation);
    lines_.push_back(reader_.record_line());
    return true;
  }

  // The first value of each place column among the profile's points.
  void take_place(HillPlace& place) const {
    const auto take_number = [&](std::optional<std::size_t> column, double& value) {
      double number = 0.0;
      if (column && std::isnan(value) && parse_cell(cell(column), reader_.separator(), number) == Cell::number) {
        value = number;
      }
    };
    take_number(x_column_, place.x);
    take_number(y_column_, place.y);
    take_number(radius_column_, place.radius);
    if (crs_column_ && place.crs.empty()) place.crs = trim(cell(crs_column_));
  }

  void finish(ProfileInput& out) {
    if (!out.error.empty()) return;
    const auto where = [&](std::size_t i) { return message(lines_[i], ""); };
    if (own_base_) {
      ReadOptions own = options_;
      own.base = {profiles::BaseRule::Kind::value, *own_base_};
      complete_profile(out, distance_, elevation_, own, where);
    } else {
      complete_profile(out, distance_, elevation_, options_, where);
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
  // A "base" column: the first number in it among a profile's points is that
  // profile's base, in place of --base.
  std::optional<std::size_t> base_column_;
  std::optional<std::size_t> hill_column_;
  std::optional<std::size_t> x_column_, y_column_, crs_column_, radius_column_;
  std::optional<double> own_base_;
  std::vector<std::string_view> fields_;  // of the record read last, in the reader's buffer
  std::string group_;                     // the profile column's value of the profile being read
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

}  // namespace

std::unique_ptr<InputReader> table_input(std::unique_ptr<ByteSource> bytes, std::string source, ReadOptions options) {
  return std::make_unique<TableInput>(std::move(bytes), std::move(source), std::move(options));
}

}  // namespace tarnfit::batch
