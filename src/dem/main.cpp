// tarnfit-profile: radial profiles of hills from a digital elevation model,
// as the long-form CSV that tarnfit-batch reads or as tarnfit.inp-form files.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "app/options.h"
#include "app/process.h"
#include "app/signals.h"
#include "dem/foot.h"
#include "dem/hills.h"
#include "dem/lines.h"
#include "dem/output.h"
#include "dem/raster.h"
#include "dem/sampling.h"
#include "dem/snap.h"
#include "driver/exit_status.h"
#include "host/address_space.h"
#include "host/usable_cores.h"
#include "io/new_file.h"
#include "parallel/ordered_pool.h"
#include "parallel/thread.h"
#include "profiles/numbers.h"
#include "profiles/prepare.h"
#include "shard/shard.h"

namespace {

using namespace tarnfit;
using namespace tarnfit::dem;

constexpr const char* kProgram = "tarnfit-profile";
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
constexpr unsigned kMaxThreads = 1024;
// Lines sampled ahead at most per thread, while their profiles wait for a
// slow one before them.
constexpr std::size_t kLinesPerThread = 4;
// The samples of the lines in flight at most (each about 40 bytes while it is
// made): a few hundred MB, whatever the threads.
constexpr double kMaxSamplesInFlight = 8e6;
// Under an address-space limit (ulimit -v) GDAL ends the process where a small
// allocation of its own fails, so a run keeps it room: this much beside its
// block cache, and for each thread this much beside the thread's stack (its
// dataset and GDAL's state for it). The block cache takes at most a quarter
// of the room, the threads and the samples in flight half of what is left.
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kRoomForGdal = 16 * kMiB;
constexpr std::size_t kLeastGdalCache = 1 * kMiB;
constexpr std::size_t kRoomPerThread = 4 * kMiB;
constexpr double kBytesPerSampleInFlight = 128.0;  // a sample and its CSV record
// How far --radius auto looks for a hill's foot unless --max-radius says.
constexpr double kDefaultMaxRadius = 2000.0;

struct Options {
  std::string dem;
  std::optional<std::string> centre;
  std::string id = "hill";
  std::optional<std::string> centre_crs;
  std::optional<std::string> centres;
  std::optional<std::string> radius;  // metres, or "auto"
  double max_radius = kDefaultMaxRadius;
  double foot_slope = kFootSlopeFraction;
  std::string azimuths = "8";
  std::optional<double> step;
  std::optional<double> snap;
  int band = 1;
  bool average = false;
  std::optional<std::string> inp_dir;
  std::string base = "min";
  std::optional<std::string> output;
  std::optional<std::string> lines;  // a GeoPackage of the sampled lines
  unsigned threads = 0;              // 0: the cores this process may use
  std::optional<std::string> shard;  // K/N: the K-th of N parts of the hills
  std::string run_key;               // of the command line, for a shard's stamp
};

void warn(const std::string& message) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, message.c_str()); }

// A length in metres as a message gives it: the shortest form at single precision.
std::string metres_text(double value) { return profiles::shortest_text(static_cast<float>(value)); }

// The hill count on standard error, for a person watching a terminal.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  void hill_done(std::size_t done) {
    if (!shown_ || (done * 100 / total_ == last_percent_ && done != total_)) return;
    last_percent_ = done * 100 / total_;
    std::fprintf(stderr, "\r%s: hill %zu of %zu", kProgram, done, total_);
    if (done == total_) std::fputs("\n", stderr);
  }
  // A run that fails part-way ends the count's line before its message.
  ~Progress() {
    if (shown_ && last_percent_ != kNone && last_percent_ != 100) std::fputs("\n", stderr);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t total_;
  bool shown_;
  std::size_t last_percent_ = kNone;
};

// A line's place in the window of lines in flight: its samples, its CSV records
// where the sampling thread makes them, and what its sampling threw.
struct LineSlot {
  RadialProfile profile;
  std::string records;
  std::exception_ptr error;
};

// The output: standard output, a new file (-o), or new files in a folder (--inp).
class Sink {
 public:
  Sink(const Options& options, std::optional<shard::Stamp> stamp) : options_(options), stamp_(std::move(stamp)) {
    if (options.inp_dir) {
      const std::string& dir = *options.inp_dir;
      if (::mkdir(dir.c_str(), 0777) == 0) {
        created_dir_ = true;
      } else if (errno != EEXIST || !std::filesystem::is_directory(dir)) {
        throw RunError(dir +
                       ": cannot make the folder: " + (errno == EEXIST ? "it is not a folder" : std::strerror(errno)));
      }
      base_ = *profiles::parse_base_rule(options.base);
    } else if (options.output) {
      file_.emplace(*options.output);
    }
    if (stamp_ && !options.inp_dir) buffer_ += shard::stamp_line(*stamp_);
    if (!options.inp_dir) buffer_ += kCsvHeading;
  }

  ~Sink() {
    // Files of a failed run are removed (theirs and the folder made for them).
    inp_files_.clear();
    if (created_dir_ && !kept_) ::rmdir(options_.inp_dir->c_str());
  }

  // The hills' own bases (a base column of the centres file), which the
  // --inp files take in place of the --base rule.
  void use_hill_bases(const std::vector<GivenHill>& hills) {
    for (const GivenHill& hill : hills) {
      if (hill.base) hill_bases_[hill.id] = *hill.base;
    }
  }

  // The reference system of the centres in the CSV's crs column.
  void use_crs(std::string name) { crs_ = std::move(name); }

  // Whether a line's CSV records are made by make_records, on the thread that
  // sampled it, and written by add_records: a CSV of each line (not --inp,
  // not --average).
  bool takes_records() const { return !options_.inp_dir && !options_.average; }

  // The CSV records of a line, into `records`; on any thread, as the sink is
  // only read.
  void make_records(const RadialProfile& profile, const PlacedHill& hill, std::string& records) const {
    records.clear();
    append_csv_records(records, profile, hill_columns(hill));
  }

  // Writes the records that make_records made of a line.
  void add_records(const RadialProfile& profile, std::string_view records) {
    if (!has_samples(profile)) return;
    buffer_ += records;
    if (buffer_.size() >= kFlushBytes) flush();
  }

  void add(const RadialProfile& profile, std::string_view source, const PlacedHill& hill) {
    if (!has_samples(profile)) return;
    if (options_.inp_dir) {
      std::string text;
      try {
        const auto own = hill_bases_.find(profile.hill);
        const profiles::BaseRule rule =
            own == hill_bases_.end() ? base_ : profiles::BaseRule{profiles::BaseRule::Kind::value, own->second};
        text = profiles::inp_text(fit_profile(profile, rule, source));
      } catch (const std::invalid_argument& error) {
        throw RunError(profile.name + ": " + error.what() +
                       " (a distance or a height above the base is beyond single precision)");
      }
      NewFile& file = inp_files_.emplace_back(*options_.inp_dir + "/" + inp_file_name(profile));
      file.write(text);
      file.close();
      return;
    }
    append_csv_records(buffer_, profile, hill_columns(hill));
    if (buffer_.size() >= kFlushBytes) flush();
  }

  // The profiles of a hill that could not be read: an error record each in the
  // CSV, nothing in --inp (`azimuths`: the lines not written before the fault).
  void add_failed_hill(const PlacedHill& hill, std::span<const double> azimuths, bool average,
                       const std::string& problem) {
    warn(hill.id + ": " + problem +
         (options_.inp_dir ? "; its profiles are not written" : "; its profiles are error records"));
    if (options_.inp_dir) return;
    if (average) {
      append_error_record(buffer_, hill.id + "/mean", problem, hill.id, std::nullopt, hill_columns(hill));
    } else {
      for (const double azimuth : azimuths)
        append_error_record(buffer_, hill.id + "/" + azimuth_name(azimuth), problem, hill.id, azimuth,
                            hill_columns(hill));
    }
  }

  // The base, centre, reference system and radius of a hill's records.
  std::string hill_columns(const PlacedHill& hill) const {
    const auto own = hill_bases_.find(hill.id);
    return hill_fields(own == hill_bases_.end() ? std::nullopt : std::optional<double>(own->second), hill.centre, crs_,
                       hill.radius);
  }

  // `complete`: every hill was done, so a shard's last line may say so.
  void finish(bool complete = true) {
    if (complete && stamp_ && !options_.inp_dir) buffer_ += shard::end_line(*stamp_);
    flush();
    if (file_) file_->close();
    if (file_) file_->keep();
    for (NewFile& file : inp_files_) file.keep();
    kept_ = true;
  }

 private:
  // A profile without samples is not written: a warning says so.
  static bool has_samples(const RadialProfile& profile) {
    if (!profile.samples.empty()) return true;
    warn(profile.name + ": no samples (" + std::to_string(profile.nodata) +
         " left out for no-data cells); the profile is not written");
    return false;
  }

  void flush() {
    if (buffer_.empty()) return;
    if (file_) {
      file_->write(buffer_);
    } else if (!options_.inp_dir) {
      write_standard_output(buffer_);
    }
    buffer_.clear();
  }

  const Options& options_;
  std::optional<shard::Stamp> stamp_;  // a shard's CSV: its first and last lines
  std::optional<NewFile> file_;
  std::vector<NewFile> inp_files_;
  profiles::BaseRule base_;
  std::map<std::string, double> hill_bases_;  // the bases that the centres file gives
  std::string crs_;
  bool created_dir_ = false;
  bool kept_ = false;
  std::string buffer_;
};

// --lines: the lines whose profiles were written, as a line layer.
void write_lines(const Options& options, const Raster& raster, const std::vector<gis::Feature>& lines) {
  if (!options.lines) return;
  gis::write_geopackage(*options.lines, {std::string(kLinesLayer), gis::Geometry::line, raster.crs(), line_fields()},
                        lines);
}

// The end of the outputs, on a normal end and on a stop alike: the CSV is
// finished first, and then the layer, which is made whole or not at all. So a
// fault in either loses nothing already written: a CSV whose last write fails
// has no layer beside it, and a layer that cannot be made leaves the CSV whole.
// (The other order would leave a layer beside a CSV removed or cut short.)
void finish_outputs(Sink& sink, bool complete, const Options& options, const Raster& raster,
                    const std::vector<gis::Feature>& lines) {
  sink.finish(complete);
  try {
    write_lines(options, raster, lines);
  } catch (const gis::LayerError& error) {
    throw RunError(std::string(error.what()) + "; the profiles are written, the layer is not");
  } catch (const std::bad_alloc&) {
    throw RunError("out of memory: the profiles are written, the layer is not");
  }
}

// A stop by a signal between two lines: what is finished is kept (the
// profiles written, each whole, and their lines), and a line says so.
int stopped(Sink& sink, int signal, std::size_t hills_done, std::size_t hills, const Options& options,
            const Raster& raster, const std::vector<gis::Feature>& lines) {
  finish_outputs(sink, false, options, raster, lines);
  app::fail(kProgram, std::string("stopped by ") + app::signal_name(signal) +
                          ": the profiles made before the stop "
                          "are written (" +
                          std::to_string(hills_done) + " of the " + std::to_string(hills) + " hills complete)");
  return kExitSignalBase + signal;
}

// --snap: one note for each centre moved, with how far. Returns the faults
// of the hills whose cells around the centre could not be read (nothing for
// the others): those hills fail as a line that cannot be read fails them.
std::vector<std::exception_ptr> snap_centres(Raster& raster, std::vector<PlacedHill>& hills, double within) {
  const std::vector<Snapped> snapped = snap_to_highest(raster, hills, within);
  std::vector<std::exception_ptr> unreadable(hills.size());
  for (std::size_t i = 0; i < hills.size(); ++i) {
    unreadable[i] = snapped[i].unreadable;
    if (snapped[i].moved > 0.0) {
      app::note(kProgram, "hill " + hills[i].id + ": centre moved " + metres_text(snapped[i].moved) +
                              " m to the highest cell within " + metres_text(within) + " m");
    }
  }
  return unreadable;
}

// --radius: a length in metres, or "auto" (found from the terrain: nothing).
std::optional<double> fixed_radius(const Options& options) {
  if (!options.radius || *options.radius == "auto") return std::nullopt;
  const auto metres = parse_number(*options.radius);
  if (!metres) throw RunError("--radius: must be a finite number above zero, or auto");
  return metres;
}

bool radius_from_terrain(const Options& options) { return options.radius && *options.radius == "auto"; }

// --radius auto: each hill without a radius of its own (placed out to the
// farthest the foot is looked for) ends at its foot, as tarnfit-hills finds
// it. A hill whose cells cannot be read keeps its reach: its lines meet the
// same fault and become error records. A hill that failed before
// (`unreadable`) is passed over.
void find_feet(Raster& raster, const std::vector<GivenHill>& given, std::vector<PlacedHill>& placed,
               std::span<const double> azimuths, const Options& options,
               const std::vector<std::exception_ptr>& unreadable) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (given[i].radius || unreadable[i]) continue;
    PlacedHill& hill = placed[i];
    TerrainFoot found;
    try {
      found = foot_from_terrain(raster, raster.cells(), hill, azimuths, options.foot_slope);
    } catch (const CellReadError&) {
      continue;
    }
    if (!(found.foot.radius > 0.0)) {
      throw RunError(given[i].origin + ": hill " + hill.id +
                     ": not one step from its centre lies on every line, so its foot cannot be found");
    }
    if (found.foot.capped) {
      warn("hill " + hill.id + ": its mean profile still falls at " + metres_text(found.foot.radius) + " m, " +
           (found.short_of_reach ? "where a line leaves the raster or meets no data"
                                 : "the farthest looked (--max-radius)") +
           "; that is its radius");
    }
    hill.radius = found.foot.radius;
  }
}

// What the address-space limit leaves for the threads and the samples in
// flight (no bound without a limit).
struct Room {
  unsigned threads = kMaxThreads;
  double samples = kMaxSamplesInFlight;
};

std::string in_mib(std::size_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB); }

// Refuses the run, before anything is made, where the limit leaves less than
// `needed` bytes.
void need_room(std::size_t needed) {
  const auto left = host::address_space_left();
  if (left && *left < needed) {
    throw RunError("out of memory: the address-space limit (ulimit -v) leaves " + in_mib(*left) +
                   " MiB beside the program, and a run needs " + in_mib(needed) + " MiB: nothing is written");
  }
}

// GDAL set up within the limit: its cache smaller where the room is short.
void set_up_gdal_within_limit() {
  host::share_heap_under_limit();
  need_room(kRoomForGdal + kLeastGdalCache);  // GDALAllRegister itself aborts short of memory
  set_up_gdal();
  if (const auto left = host::address_space_left()) limit_gdal_cache(std::max(kLeastGdalCache, *left / 4));
  need_room(kRoomForGdal + gdal_cache_bytes());
}

Room room_for_work() {
  const auto left = host::address_space_left();
  if (!left) return {};
  const std::size_t kept = kRoomForGdal + gdal_cache_bytes();
  const std::size_t spare = *left > kept ? (*left - kept) / 2 : 0;
  const std::size_t per_thread = parallel::thread_stack_bytes() + kRoomPerThread;
  return {static_cast<unsigned>(std::clamp<std::size_t>(spare / per_thread, 1, kMaxThreads)),
          std::min(kMaxSamplesInFlight, static_cast<double>(spare) / kBytesPerSampleInFlight)};
}

void check_options(const Options& options) {
  if (!options.centre && !options.centres) throw RunError("give the hills: --centre X,Y or --centres FILE");
  if (options.band < 1) throw RunError("--band: bands are numbered from 1");
  fixed_radius(options);  // a radius that is neither a number nor auto is refused before the raster is read
  if (!(options.max_radius > 0.0 && std::isfinite(options.max_radius)))
    throw RunError("--max-radius: must be a finite number above zero");
  if (!(options.foot_slope > 0.0 && options.foot_slope < 1.0))
    throw RunError("--foot-slope: must lie between 0 and 1 (a fraction of the steepest slope)");
  if (options.lines && !gis::is_geopackage_name(*options.lines))
    throw RunError("--lines: " + *options.lines + ": a GeoPackage's name ends in .gpkg");
  if (options.lines && options.output && io::same_file(*options.lines, *options.output))
    throw RunError("--lines: " + *options.lines + ": is the file of -o as well");
  if (!profiles::parse_base_rule(options.base)) {
    throw RunError("--base: \"" + options.base + "\" is not min, last or a number");
  }
}

int run(const Options& options) {
  const app::RunSignals signals;
  check_options(options);
  const std::vector<double> azimuths = parse_azimuths(options.azimuths);
  set_up_gdal_within_limit();
  Raster raster(options.dem, options.band);
  if (options.lines) {
    if (raster.crs() == nullptr) {
      throw RunError(options.dem + ": has no reference system, so its lines cannot be placed in a GeoPackage layer");
    }
    gis::check_new_path(*options.lines);
  }
  std::vector<GivenHill> hills;
  try {
    hills = options.centres ? read_centres(*options.centres, signals.request())
                            : std::vector<GivenHill>{parse_centre(*options.centre, options.id)};
  } catch (const FitCancelled&) {
    app::fail(kProgram, std::string("stopped by ") + app::signal_name(signals.signal_number()) + " while " +
                            *options.centres + " was read: nothing was written");
    return kExitSignalBase + signals.signal_number();
  }
  std::optional<shard::Stamp> stamp;
  if (options.shard) {
    const shard::Shard part = shard::parse_shard(*options.shard);
    const auto total = static_cast<long>(hills.size());
    stamp = shard::Stamp{kProgram, part, options.run_key, shard::part_range(part, total), total, "hills"};
    hills.erase(hills.begin() + stamp->range.end, hills.end());
    hills.erase(hills.begin(), hills.begin() + stamp->range.first);
  }
  const bool from_terrain = radius_from_terrain(options);
  std::vector<PlacedHill> placed =
      place_hills(raster, hills,
                  {options.centre_crs, from_terrain ? std::optional<double>(options.max_radius) : fixed_radius(options),
                   options.step});
  // The hills that fail before their lines are sampled: their lines take the fault.
  const std::vector<std::exception_ptr> failed_before_sampling =
      options.snap ? snap_centres(raster, placed, *options.snap) : std::vector<std::exception_ptr>(placed.size());
  if (from_terrain) find_feet(raster, hills, placed, azimuths, options, failed_before_sampling);
  const std::string source = std::filesystem::path(options.dem).filename().string();

  Sink sink(options, std::move(stamp));
  sink.use_hill_bases(hills);
  sink.use_crs(crs_name(raster.crs()));
  Progress progress(placed.size());
  // The lines of the hills (hill i, azimuth a: line i * azimuths + a) are
  // sampled on threads, each with a dataset of its own (a GDAL dataset serves
  // one thread at a time), and written in their order, a hill's mean gathered
  // as its lines come: memory holds a window of lines, not whole hills. A
  // work item is a hill's lines, so that the blocks of the file that they
  // share are read by one thread, once; or, where the samples in flight would
  // pass their bound, a single line. The sampling thread makes the line's CSV
  // records too. A stop is seen between two items.
  const std::size_t lines = placed.size() * azimuths.size();
  // Long lines are fewer at a time: the samples in flight stay within a bound.
  double longest = 1.0;
  for (const PlacedHill& hill : placed) longest = std::max(longest, hill.radius / hill.step + 1.0);
  const Room room = room_for_work();
  const auto lines_in_bound = static_cast<std::size_t>(std::max(1.0, room.samples / longest));
  const unsigned asked = options.threads > 0 ? options.threads : host::usable_cores();
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(std::min(asked, room.threads), lines_in_bound));
  const std::size_t group =
      std::size_t{threads} * kLinesPerThread * azimuths.size() <= lines_in_bound ? azimuths.size() : 1;
  const std::size_t items = lines / group;  // a group is one line or all the lines of a hill
  const unsigned pool_threads = std::min<std::size_t>(threads, items) <= 1 ? 0u : threads;
  if (room.threads < std::min<std::size_t>(asked, items)) {
    app::note(kProgram, "the address-space limit (ulimit -v) leaves room for " + std::to_string(room.threads) +
                            " of the " + std::to_string(asked) + " threads asked for");
  }
  const std::size_t window =
      std::min(std::size_t{threads} * kLinesPerThread, std::max<std::size_t>(1, lines_in_bound / group));
  std::vector<std::unique_ptr<Raster::OwnCells>> own_cells(std::max(pool_threads, 1u));
  std::vector<std::vector<LinePositions>> positions(own_cells.size());  // of each thread's item
  std::vector<LineSlot> slots(window * group);
  const bool records_on_threads = sink.takes_records();
  parallel::OrderedPool pool(pool_threads, window, [&](std::size_t item, unsigned worker, const std::atomic<bool>&) {
    CellWindow* cells = &raster.cells();
    if (worker > 0) {
      if (!own_cells[worker]) own_cells[worker] = std::make_unique<Raster::OwnCells>(raster);
      cells = &own_cells[worker]->cells();
    }
    const std::size_t hill = item * group / azimuths.size();
    if (failed_before_sampling[hill]) {
      for (std::size_t k = 0; k < group; ++k) slots[(item % window) * group + k].error = failed_before_sampling[hill];
      return;
    }
    std::vector<LinePositions>& lines_of_item = positions[worker];
    lines_of_item.resize(group);
    for (std::size_t k = 0; k < group; ++k) {
      find_line_positions(raster, placed[hill], azimuths[(item * group + k) % azimuths.size()], lines_of_item[k]);
    }
    // A hill's lines take their cells from one window read for all of them.
    if (group > 1) read_lines_ahead(raster, *cells, lines_of_item);
    for (std::size_t k = 0; k < group; ++k) {
      const std::size_t line = item * group + k;
      LineSlot& slot = slots[(item % window) * group + k];
      slot.error = nullptr;
      try {
        slot.profile = sample_line(raster, *cells, placed[hill], azimuths[line % azimuths.size()], lines_of_item[k]);
        if (records_on_threads) sink.make_records(slot.profile, placed[hill], slot.records);
      } catch (...) {
        slot.error = std::current_exception();
      }
    }
  });
  std::size_t failed = 0;
  bool hill_failed = false;  // a line of the hill being written could not be read: its other lines are records
  MeanProfile mean;
  std::vector<gis::Feature> lines_written;  // --lines: of the profiles written
  std::vector<gis::Feature> lines_of_mean;  // of the mean being gathered, written with it
  const auto add_line = [&](std::vector<gis::Feature>& to, const PlacedHill& hill, const RadialProfile& line,
                            const std::string& profile) {
    if (options.lines && !line.samples.empty()) to.push_back(line_feature(raster, hill, line, profile));
  };
  const auto write_line = [&](std::size_t line, const LineSlot& slot) {
    const std::size_t i = line / azimuths.size(), a = line % azimuths.size();
    const RadialProfile& profile = slot.profile;
    const std::exception_ptr& error = slot.error;
    if (a == 0) hill_failed = false;
    if (error && !hill_failed) {
      try {
        std::rethrow_exception(error);
      } catch (const CellReadError& unreadable) {
        // One hill's cells, not the run: the other hills go on. The lines
        // written before the fault stay; the rest are error records.
        sink.add_failed_hill(placed[i], std::span(azimuths).subspan(a), options.average, unreadable.what());
        ++failed;
        hill_failed = true;
        mean = MeanProfile();
        lines_of_mean.clear();
      }
    }
    if (!hill_failed) {
      if (options.average) {
        mean.add(profile);
        add_line(lines_of_mean, placed[i], profile, placed[i].id + "/mean");
        if (a + 1 == azimuths.size()) {
          const RadialProfile hill_mean = mean.take();
          sink.add(hill_mean, source, placed[i]);
          if (!hill_mean.samples.empty())
            std::move(lines_of_mean.begin(), lines_of_mean.end(), std::back_inserter(lines_written));
          lines_of_mean.clear();
        }
      } else {
        if (records_on_threads) {
          sink.add_records(profile, slot.records);
        } else {
          sink.add(profile, source, placed[i]);
        }
        add_line(lines_written, placed[i], profile, profile.name);
      }
    }
    if (a + 1 == azimuths.size()) progress.hill_done(i + 1);
  };
  const auto write_next = [&] {
    const std::size_t item = pool.taken_back();
    // What the item's work threw outside its lines (a dataset that cannot be opened).
    if (const std::exception_ptr error = pool.next_error()) std::rethrow_exception(error);
    for (std::size_t k = 0; k < group; ++k) write_line(item * group + k, slots[(item % window) * group + k]);
    pool.take_back();
  };
  for (std::size_t item = 0; item < items; ++item) {
    while (!pool.has_room()) {
      pool.wait_next();
      write_next();
    }
    if (signals.cancel().load()) break;
    pool.hand_out();
    while (pool.next_done()) write_next();
  }
  if (signals.cancel().load()) {
    pool.cancel();
    return stopped(sink, signals.signal_number(), pool.taken_back() * group / azimuths.size(), placed.size(), options,
                   raster, lines_written);
  }
  while (pool.taken_back() < pool.handed_out()) {
    pool.wait_next();
    write_next();
  }
  finish_outputs(sink, true, options, raster, lines_written);
  if (failed > 0) {
    std::fprintf(stderr, "%s: %zu of %zu hills could not be read\n", kProgram, failed, placed.size());
    return kExitError;
  }
  return kExitNormal;
}

// --merge: the shard outputs checked, then joined into a new FILE (removed
// again when the merge fails) or standard output.
int merge_shards(const CLI::App& app, const std::vector<std::string>& shards,
                 const std::optional<std::string>& output) {
  if (const auto other = shard::other_option(app, {"--merge", "--output", "DEM"})) {
    throw RunError("--merge takes -o and the shard outputs alone, not " + *other);
  }
  const shard::Merge merge(kProgram, shards);
  std::optional<NewFile> file;
  if (output) file.emplace(*output);
  merge.write_to([&](std::string_view text) {
    if (file) {
      file->write(text);
    } else {
      write_standard_output(text);
    }
  });
  if (file) {
    file->close();
    file->keep();
  }
  return kExitNormal;
}

int profile_program(int argc, char** argv) {
  if (const auto status = app::set_up_process(kProgram)) return *status;
  Options options;
  CLI::App app{"Radial profiles of hills from a digital elevation model, for tarnfit and tarnfit-batch.", kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + TARNFIT_VERSION);
  std::vector<std::string> positional;
  bool merge = false;
  app.add_option("DEM", positional, "the elevation raster (any that GDAL reads); with --merge the shard outputs")
      ->required()
      ->type_name("");
  auto* centre = app.add_option("--centre", options.centre, "one hill's centre X,Y")->type_name("X,Y");
  app.add_option("--id", options.id, "the id of the --centre hill (default: hill)")->needs(centre)->type_name("ID");
  app.add_option("--centres", options.centres, "CSV of hills: id,x,y[,radius]")->excludes(centre)->type_name("FILE");
  app.add_option("--centre-crs", options.centre_crs, "reference system of the centres (default: the raster's)")
      ->type_name("CRS");
  app.add_option("--radius", options.radius,
                 "profile length in metres, or auto (to the hill's foot), for hills without their own")
      ->type_name("R|auto");
  app.add_option("--max-radius", options.max_radius,
                 "the farthest --radius auto looks for a foot, in metres (default: 2000)")
      ->type_name("R");
  app.add_option("--foot-slope", options.foot_slope,
                 "--radius auto: the foot is where the mean slope falls below this fraction of its steepest "
                 "(default: 0.1)")
      ->type_name("F");
  app.add_option("--azimuths", options.azimuths, "N equally spaced from north, or a list in degrees (default: 8)")
      ->type_name("N|LIST");
  app.add_option("--step", options.step, "sample spacing in metres (default: one cell)")->type_name("S");
  app.add_option("--snap", options.snap, "move each centre to the highest cell within DIST metres")->type_name("DIST");
  app.add_option("--band", options.band, "the band of elevations (default: 1)")->type_name("N");
  app.add_option("-j,--jobs", options.threads, "sample on N threads (default: the cores this process may use)")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxThreads));
  app.add_flag("--average", options.average, "one profile per hill: the mean of its azimuths");
  auto* inp = app.add_option("--inp", options.inp_dir, "write one tarnfit.inp-form file per profile into DIR")
                  ->type_name("DIR");
  app.add_option("--base", options.base, "base of the heights in --inp files: min, last or a number (default: min)")
      ->needs(inp)
      ->type_name("RULE");
  app.add_option("-o,--output", options.output, "write the CSV to a new FILE instead of standard output")
      ->excludes(inp)
      ->type_name("FILE");
  app.add_option("--lines", options.lines, "write the sampled lines to a new GeoPackage FILE.gpkg, a line layer")
      ->type_name("FILE.gpkg");
  app.add_option("--shard", options.shard, "profile part K of N of the hills (contiguous, in file order)")
      ->type_name("K/N");
  app.add_flag("--merge", merge, "join the CSV outputs of --shard 1/N to N/N, given in order, into the whole output");
  if (const auto status = app::read_options(app, argc, argv, kProgram)) return *status;
  try {
    if (merge) return merge_shards(app, positional, options.output);
    if (positional.size() != 1) throw RunError("give one DEM (several files only with --merge)");
    options.dem = positional.front();
    // The output's place and form do not change the hills' profiles.
    if (options.shard)
      options.run_key =
          shard::command_line_key(app, TARNFIT_VERSION, {"--shard", "--output", "--lines"}, {"DEM", "--centres"});
    return run(options);
  } catch (const std::bad_alloc&) {
    // The run's files are removed by now; what standard output has is whole records.
    return app::fail(kProgram, options.output || options.inp_dir
                                   ? "out of memory: the run cannot go on, and nothing is written"
                                   : "out of memory: the run cannot go on; the records on standard output are "
                                     "whole, the rest are not made");
  } catch (const RunError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
  }
  return kExitError;
}

}  // namespace

// The run's files are closed and its threads joined when profile_program
// returns: the libraries' teardown is not waited for.
int main(int argc, char** argv) { tarnfit::app::end_process(profile_program(argc, argv)); }
