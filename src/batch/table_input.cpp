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

// The missing columns, or nothing when the header names every column needed.
std::string missing_columns(const std::vector<std::string>& header, const ReadOptions& options, TableLayout& layout) {
  const auto distance = find_column(header, options.distance_column, kDistanceNames);
  const auto height = find_column(header, options.height_column, kHeightNames);
  const auto describe = [](const std::string& wanted, const std::vector<std::string>& defaults) {
    if (!wanted.empty()) return "no column \"" + wanted + "\"";
    std::string names;
    for (const std::string& name : defaults) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    return "no column named " + names;
  };
  std::string missing;
  if (!distance) missing = describe(options.distance_column, kDistanceNames) + " for the distance";
  if (!height) {
    missing += (missing.empty() ? "" : "; ") + describe(options.height_column, kHeightNames) + " for the elevation";
  }
  if (!options.profile_column.empty()) {
    layout.profile = find_column(header, options.profile_column, {});
    if (!layout.profile) {
      missing +=
          (missing.empty() ? "" : "; ") + std::string("no column \"") + options.profile_column + "\" for the profile";
    }
  }
  if (options.hill_column.empty()) {
    layout.hill = find_column(header, "hill", {});
  } else {
    layout.hill = find_column(header, options.hill_column, {});
    if (!layout.hill) {
      missing += (missing.empty() ? "" : "; ") + std::string("no column \"") + options.hill_column + "\" for the hill";
    }
  }
  if (!missing.empty()) return missing;
  layout.distance = *distance;
  layout.height = *height;
  layout.base = find_column(header, "base", {});
  // The place columns, where they are not the distance or the elevation.
  const auto place_column = [&](const char* name) -> std::optional<std::size_t> {
    const auto column = find_column(header, name, {});
    return column == layout.distance || column == layout.height ? std::nullopt : column;
  };
  layout.x = place_column("x");
  layout.y = place_column("y");
  layout.crs = place_column("crs");
  layout.radius = place_column("radius");
  return {};
}

class TableInput final : public TableInputReader {
 public:
  TableInput(std::unique_ptr<ByteSource> bytes, std::string source, ReadOptions options, std::optional<TablePart> part)
      : bytes_(std::move(bytes)),
        reader_(part ? TableReader(*bytes_, part->layout.separator, part->first_line) : TableReader(*bytes_)),
        source_(std::move(source)),
        options_(std::move(options)) {
    if (part) start_at(*part);
  }

  bool next(ProfileInput& out) override {
    if (done_) return false;
    if (ended_) return done_ = true, false;  // `out` as it was
    if (have_record_ && !pending_ && reader_.record_offset() >= limit_) {
      // The profile that begins here belongs to the next part.
      end_ = {true, reader_.record_offset(), reader_.record_line()};
      done_ = true;
      return false;
    }
    clear(out);
    out.source.assign(source_);
    out.name.assign(source_);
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
        out.line = layout_.header_line + 1;
        if (layout_.profile) {
          out.error = message(layout_.header_line, "no records after the header");
        } else {
          complete_profile(out, {}, {}, options_, [&](std::size_t) { return message(out.line, ""); });
        }
        return emit(out, true);
      }
      group_.assign(cell(layout_.profile));
      if (layout_.profile) out.name = group_;
      out.hill.assign(trim(cell(layout_.hill)));
      out.line = reader_.record_line();
      do {
        if (layout_.profile && cell(layout_.profile) != group_) break;
        if (!take_point(out)) return emit(out, true);
        try {
          have_record_ = reader_.next(fields_);
        } catch (const TableError& error) {
          // A record that cannot be read is the end of the file. When the part
          // of it before the fault names another profile, the profile read so
          // far is whole: it gets its row, the broken record's profile the error.
          const std::vector<std::string> before = reader_.fields_before_fault();
          if (!layout_.profile || !out.error.empty() || *layout_.profile >= before.size() ||
              before[*layout_.profile] == group_) {
            throw;
          }
          pending_ = Pending{before[*layout_.profile], reader_.record_line(), message(error.line(), error.problem())};
          have_record_ = false;
        }
      } while (have_record_);
      ended_ = !have_record_ && !pending_;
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
  PartEnd end() const override { return end_; }
  void end_before_next_profile() override { limit_ = 0; }

  void start_part(const TablePart& part) override {
    reader_.restart(part.layout.separator, part.first_line);
    done_ = false;
    ended_ = false;
    have_record_ = false;
    end_ = {};
    pending_.reset();
    start_at(part);
  }

 private:
  // A part begins at a profile, after the header read elsewhere.
  void start_at(const TablePart& part) {
    layout_ = part.layout;
    limit_ = part.limit;
    started_ = true;
    emitted_ = 1;
  }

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
    if (!out.error.empty()) title_record(out.name, out.profile.title);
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
    layout_.header_line = reader_.record_line();
    layout_.separator = reader_.separator();
    if (const std::string missing = missing_columns(header, options_, layout_); !missing.empty()) {
      out.error = message(layout_.header_line, missing + " (the header holds " + header_list(header) + ")");
      return false;
    }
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
                                                       (layout_.profile ? "" : "; the rest of the input is not read"));
      }
      return layout_.profile.has_value();
    }
    double distance = 0.0, elevation = 0.0;
    const Cell d = parse_cell(cell(layout_.distance), reader_.separator(), distance);
    const Cell e = parse_cell(cell(layout_.height), reader_.separator(), elevation);
    if (out.error.empty() && (d == Cell::out_of_range || e == Cell::out_of_range)) {
      out.error = message(reader_.record_line(),
                          "the " + std::string(d == Cell::out_of_range ? "distance" : "elevation") + " \"" +
                              std::string(trim(cell(d == Cell::out_of_range ? layout_.distance : layout_.height))) +
                              "\" is beyond the range of double precision");
    }
    if (d != Cell::number || e != Cell::number) {
      ++out.skipped;
      return true;
    }
    if (out.error.empty() && std::abs(distance) > kFloatMax) {
      out.error = message(reader_.record_line(), "the distance " + std::string(trim(cell(layout_.distance))) +
                                                     " is beyond the range of single precision");
    }
    double base = 0.0;
    if (!own_base_ && layout_.base && parse_cell(cell(layout_.base), reader_.separator(), base) == Cell::number) {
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
    take_number(layout_.x, place.x);
    take_number(layout_.y, place.y);
    take_number(layout_.radius, place.radius);
    if (layout_.crs && place.crs.empty()) place.crs = trim(cell(layout_.crs));
  }

  void finish(ProfileInput& out) {
    if (!out.error.empty()) return;
    const auto where = [&](std::size_t i) { return message(lines_[i], ""); };
    if (own_base_) {
      own_base_options_.base = {profiles::BaseRule::Kind::value, *own_base_};
      complete_profile(out, distance_, elevation_, own_base_options_, where);
    } else {
      complete_profile(out, distance_, elevation_, options_, where);
    }
  }

  std::unique_ptr<ByteSource> bytes_;
  TableReader reader_;
  std::string source_;
  ReadOptions options_;
  ReadOptions own_base_options_ = options_;  // with a profile's own base
  bool started_ = false;
  bool done_ = false;
  bool ended_ = false;  // the last profile read ended the input
  bool have_record_ = false;
  long emitted_ = 0;
  TableLayout layout_;
  std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
  PartEnd end_;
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

}  // namespace

std::optional<TableLayout> grouped_layout(ByteSource& bytes, const ReadOptions& options) {
  if (options.profile_column.empty()) return std::nullopt;
  TableReader reader(bytes);
  std::vector<std::string> header;
  TableLayout layout;
  try {
    if (!reader.read_header(header)) return std::nullopt;
  } catch (const TableError&) {
    return std::nullopt;
  }
  layout.header_line = reader.record_line();
  layout.separator = reader.separator();
  layout.body = reader.offset();
  layout.body_line = reader.line();
  if (!missing_columns(header, options, layout).empty()) return std::nullopt;
  return layout;
}

std::unique_ptr<TableInputReader> table_input(std::unique_ptr<ByteSource> bytes, std::string source,
                                              ReadOptions options, std::optional<TablePart> part) {
  return std::make_unique<TableInput>(std::move(bytes), std::move(source), std::move(options), std::move(part));
}

}  // namespace tarnfit::batch
