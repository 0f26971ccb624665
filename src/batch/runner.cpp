#include "batch/runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/picture.h"
#include "clock/clock.h"
#include "io/new_file.h"
#include "parallel/ordered_pool.h"
#include "plot/formats.h"

namespace tarnfit::batch {
namespace {

using Clock = std::chrono::steady_clock;

// A slot keeps the storage of the search's texts up to this size.
constexpr std::size_t kKeptTextBytes = std::size_t{1} << 16;

// A profile in flight: read into its slot, fitted there, written from there.
// The slots are used again and again, so their storage is kept.
struct Slot {
  ProfileInput input;
  std::string stem;  // of the files in the listings and plots folders
  ProfileResult row;
  std::string text;  // the row's text, when the batch makes it
  bool cancelled = false;
  bool out_of_memory = false;  // the fit ran out of memory; it is to run again on fewer threads
  unsigned threads = 0;        // the pool's threads when the fit started
  bool fitted_again = false;   // the profile ran again for a lack of memory
};

// What each fitting thread keeps from one profile to the next.
struct WorkerState {
  explicit WorkerState(std::optional<Format> format) {
    if (format) rows.emplace(*format);
  }
  // The system clock loads the time zone (tzset) when it is made: once a
  // thread, not at every fit.
  clock::SystemTime clock;
  FitWorkspace workspace;
  refine::Workspace refinement;
  std::optional<RowWriter> rows;  // with a row format
};

void add_error(ProfileResult& row, const std::string& problem) { add_flag(row, "error", problem); }

// The fit of a profile and its files in the listings and plots folders.
void fit_and_write(Slot& slot, const BatchOptions& options, WorkerState& worker) {
  RowOptions row_options = options.row;
  if (row_options.time_source == nullptr) row_options.time_source = &worker.clock;
  row_options.workspace = &worker.workspace;
  row_options.refinement_workspace = &worker.refinement;
  row_options.keep_texts = row_options.keep_texts || !options.listings_dir.empty();
  // -j N is N threads: the evaluation of a long profile stays on its thread.
  row_options.evaluation.worker_threads = false;
  ProfileResult& row = slot.row;
  fit_row(slot.input, row_options, row);
  if (!options.listings_dir.empty() && row.searched) {
    const std::string base = options.listings_dir + "/" + slot.stem;
    // The three files of a profile, or none of them: those written before a
    // failure are removed again.
    std::vector<std::string> written;
    written.reserve(3);
    const auto remove_written = [&] {
      for (const std::string& path : written) ::unlink(path.c_str());
    };
    try {
      for (const auto& [extension, text] : {std::pair<const char*, const std::string&>{".inp", slot.input.inp},
                                            {".lst", row.search.listing},
                                            {".console", row.search.console}}) {
        if (const std::string problem = io::write_new_file(base + extension, text); !problem.empty()) {
          remove_written();
          add_error(row, problem);
          break;
        }
        written.push_back(base + extension);
      }
    } catch (const std::bad_alloc&) {
      remove_written();  // the profile is fitted again, its files with it
      throw;
    }
  }
  if (!options.plots_dir.empty() && row.searched) {
    const std::string path =
        options.plots_dir + "/" + slot.stem + std::string(plot::picture_suffix(options.plot_format));
    std::string problem;
    try {
      problem = io::write_new_file(
          path, plot::picture_bytes(fit_picture(slot.input.profile, row, options.picture), options.plot_format));
    } catch (const plot::RenderError& error) {
      problem = path + ": " + error.what();
    }
    if (!problem.empty()) add_error(row, problem);
  }
  // Only the search's texts for the files: a batch keeps no more than its rows.
  if (row.search.listing.capacity() > kKeptTextBytes) std::string().swap(row.search.listing);
  if (row.search.console.capacity() > kKeptTextBytes) std::string().swap(row.search.console);
  // The row's text here, on one of many threads, rather than where the rows
  // are written one after another.
  if (worker.rows) worker.rows->write(row, slot.text);
}

// A lack of memory is not the profile's fault while other fits share the
// memory: the slot says so, and the batch has the profile fitted again on
// fewer threads. The fit's own storage is given back as the exception leaves.
void process(Slot& slot, const BatchOptions& options, WorkerState& worker, unsigned threads) {
  slot.cancelled = false;
  slot.out_of_memory = false;
  slot.threads = threads;
  try {
    fit_and_write(slot, options, worker);
  } catch (const FitCancelled&) {
    slot.cancelled = true;
  } catch (const std::bad_alloc&) {
    slot.out_of_memory = true;
  }
}

// The row of a profile whose fit ran out of memory with no other fit in flight.
void make_out_of_memory_row(Slot& slot, const BatchOptions& options) {
  ProfileResult& row = slot.row;
  // Only this row's name and error: the fit may have run short before it
  // made the row, whose fields then are the last profile's.
  row.profile.assign(slot.input.name);
  row.flags.clear();
  row.searched = false;
  row.refined = {};
  row.error = "out of memory: the fit of this profile needs more memory than the system allows";
  add_error(row, row.error);
  if (options.row_format) slot.text = row_text(*options.row_format, row_fields(row));
}

bool has_error(const ProfileResult& row) {
  return std::any_of(row.flags.begin(), row.flags.end(), [](const std::string& f) { return f.starts_with("error"); });
}

// The progress line on a terminal: the profiles done, the rate, and where the
// size of every input is known without reading it (regular files), the share
// read and the time left; first after a second, then a few times a second.
// It counts what the batch's own readers have read: no input is read twice.
class Progress {
 public:
  Progress(std::FILE* stream, const std::vector<std::string>& inputs) : stream_(stream), start_(Clock::now()) {
    if (stream_ == nullptr) return;
    std::uint64_t total = 0;
    for (const std::string& input : inputs) {
      const std::optional<std::uint64_t> size = known_size(input);
      if (!size) return;
      total += *size;
    }
    total_bytes_ = total;
  }

  void update(long done, std::uint64_t bytes_read, bool last) {
    if (stream_ == nullptr) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!last && (elapsed < 1.0 || now - shown_ < std::chrono::milliseconds(250))) return;
    if (last && !shown_any_) return;
    shown_ = now;
    shown_any_ = true;
    std::fputs(("\r" + progress_line(done, elapsed, bytes_read, total_bytes_) + "   ").c_str(), stream_);
    if (last) std::fputs("\n", stream_);
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
  Clock::time_point start_;
  Clock::time_point shown_{};
  bool shown_any_ = false;
  std::optional<std::uint64_t> total_bytes_;
};

// Unique stems for the files of the profiles, in the order of the profiles.
class Stems {
 public:
  std::string next(const ProfileInput& input) {
    std::string stem = file_stem(input);
    const int seen = ++seen_[stem];
    if (seen > 1) stem += "~" + std::to_string(seen);
    return stem;
  }

 private:
  std::unordered_map<std::string, int> seen_;
};

}  // namespace

std::string progress_line(long done, double elapsed, std::uint64_t bytes_read,
                          std::optional<std::uint64_t> total_bytes) {
  const double rate = static_cast<double>(done) / std::max(elapsed, 1e-9);
  char line[160];
  if (total_bytes && *total_bytes > 0) {
    const double share = std::min(1.0, static_cast<double>(bytes_read) / static_cast<double>(*total_bytes));
    const double left = share > 0 ? elapsed * (1.0 - share) / share : 0.0;
    std::snprintf(line, sizeof line, "tarnfit-batch: %ld profiles, %.0f/s, %.0f%% read, %.0f s left", done, rate,
                  100.0 * share, left);
  } else {
    std::snprintf(line, sizeof line, "tarnfit-batch: %ld profiles, %.0f/s", done, rate);
  }
  return line;
}

std::string file_stem(const ProfileInput& input) {
  std::string name = input.name;
  if (name == input.source) {
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (name == "-") name = "stdin";
  }
  for (char& c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  if (name.empty() || name.front() == '.') name.insert(0, "_");
  return name;
}

unsigned reading_threads(int fitting_threads) {
  return fitting_threads > 1 ? static_cast<unsigned>(fitting_threads + 3) / 4 : 0u;
}

long count_profiles(const std::vector<std::string>& inputs, const ReadOptions& read) {
  long count = 0;
  ProfileInput profile;
  for (const std::string& input : inputs) {
    const auto reader = open_input(input, read);
    while (reader->next(profile)) ++count;
  }
  return count;
}

BatchSummary run_batch(const std::vector<std::string>& inputs, const BatchOptions& options,
                       const std::function<void(const ProfileResult&, const std::string& text)>& write) {
  const int threads = std::max(options.threads, 1);
  // -j 1 fits on the calling thread itself.
  const unsigned pool_threads = threads == 1 ? 0u : static_cast<unsigned>(threads);
  const std::size_t window = static_cast<std::size_t>(threads) * kWindowPerThread;
  const bool name_files = options.name_files || !options.listings_dir.empty() || !options.plots_dir.empty();
  BatchSummary summary;
  Progress progress(options.progress, inputs);
  std::uint64_t bytes_before = 0;  // of the inputs read to their end
  const InputReader* reading = nullptr;
  const auto bytes_read = [&] { return bytes_before + (reading != nullptr ? reading->bytes_read() : 0); };
  Stems stems;
  std::vector<Slot> slots(window);
  std::vector<std::unique_ptr<WorkerState>> workers;
  for (unsigned t = 0; t < std::max(pool_threads, 1u); ++t)
    workers.push_back(std::make_unique<WorkerState>(options.row_format));
  // The pool is made before its first item runs, so the work may ask it.
  parallel::OrderedPool* fits = nullptr;
  parallel::OrderedPool pool(pool_threads, window, [&](std::size_t index, unsigned worker, const std::atomic<bool>&) {
    process(slots[index % window], options, *workers[worker], fits->threads());
  });
  fits = &pool;
  // Fewer threads where the system refused some; 0: the calling thread alone.
  summary.threads = pool_threads == 0 ? 1 : static_cast<int>(pool.threads());
  summary.threads_allowed = pool_threads == 0 ? 1 : static_cast<int>(pool.made());
  const auto note_threads_at_end = [&] {
    if (pool_threads > 0 && summary.fitted_again > 0) summary.threads_at_end = static_cast<int>(pool.threads());
  };
  const auto cancelled = [&] { return options.row.cancel != nullptr && options.row.cancel->load(); };
  // Hands on the next row, which has been fitted; false when the batch was
  // cancelled there.
  const auto write_next = [&] {
    Slot& slot = slots[pool.taken_back() % window];
    if (const std::exception_ptr error = pool.next_error()) std::rethrow_exception(error);
    if (slot.out_of_memory && pool.threads() > 0) {
      // Half the threads, unless that happened since this fit started, and
      // fewer profiles read ahead (their storage given back as each is
      // written); the profile runs again before any other, at worst alone on
      // this thread, as with -j 1.
      if (slot.threads <= pool.threads()) {
        pool.shrink(pool.threads() / 2);
        pool.limit_room(std::size_t{std::max(pool.threads(), 1u)} * kWindowPerThread);
      }
      if (!slot.fitted_again) ++summary.fitted_again;
      slot.fitted_again = true;
      pool.run_again();
      return true;
    }
    if (slot.out_of_memory) make_out_of_memory_row(slot, options);
    pool.take_back();
    if (slot.cancelled) {
      summary.cancelled = true;
      return false;
    }
    write(slot.row, slot.text);
    if (options.observe) options.observe(slot.input, slot.row, slot.stem);
    if (has_error(slot.row)) ++summary.errors;
    ++summary.rows;
    if (pool.room() < window) {
      slot.input = {};
      slot.row = {};
      slot.text = {};
    }
    progress.update(summary.rows, bytes_read(), false);
    return true;
  };

  long index = 0;  // of the profile among all the inputs' profiles: a shard fits [first, end)
  try {
    for (const std::string& input : inputs) {
      if (summary.cancelled || cancelled() || index >= options.end) break;
      const auto reader = open_input_in_parts(input, options.read, reading_threads(threads), options.read_part_bytes);
      reading = reader.get();
      for (;;) {
        while (!summary.cancelled && !pool.has_room()) {
          pool.wait_next();
          write_next();
        }
        while (!summary.cancelled && pool.next_done()) write_next();
        if (summary.cancelled || cancelled() || index >= options.end) break;
        Slot& slot = slots[pool.handed_out() % window];
        if (!reader->next(slot.input)) break;
        const bool before_the_part = index++ < options.first;
        if (name_files) slot.stem = stems.next(slot.input);  // numbered as in the whole run
        if (before_the_part) continue;
        slot.fitted_again = false;
        pool.hand_out();
      }
      bytes_before += reader->bytes_read();
      reading = nullptr;
    }
  } catch (const FitCancelled&) {
    // A stop while an input was read: the profiles read before it are fitted
    // (or stopped, as the fits see the same stop).
    reading = nullptr;
  }
  while (!summary.cancelled && pool.taken_back() < pool.handed_out()) {
    pool.wait_next();
    write_next();
  }
  if (cancelled()) summary.cancelled = true;
  note_threads_at_end();
  progress.update(summary.rows, bytes_read(), true);
  return summary;
}

}  // namespace tarnfit::batch
