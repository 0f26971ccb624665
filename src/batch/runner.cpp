#include "batch/runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/picture.h"
#include "clock/clock.h"

namespace tarnfit::batch {
namespace {

using Clock = std::chrono::steady_clock;

// Writes `text` to a new file `path`; an existing file is never replaced.
// Returns the problem, or nothing.
std::string write_new_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return path + ": cannot create: " + std::strerror(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string problem = path + ": cannot write: " + std::strerror(errno);
      ::close(fd);
      return problem;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return path + ": cannot write: " + std::strerror(errno);
  return {};
}

struct Job {
  long index = 0;
  ProfileInput input;
  std::string stem;  // of the files in the listings and plots folders
};

struct Outcome {
  ProfileResult row;
  bool cancelled = false;
};

void add_error(ProfileResult& row, const std::string& problem) {
  std::string reason = problem;
  std::replace(reason.begin(), reason.end(), ';', ',');
  row.flags.push_back("error: " + reason);
}

Outcome process(const Job& job, const BatchOptions& options, clock::LocalTimeSource& clock) {
  Outcome outcome;
  RowOptions row_options = options.row;
  if (row_options.time_source == nullptr) row_options.time_source = &clock;
  row_options.keep_texts = row_options.keep_texts || !options.listings_dir.empty();
  // One fit at a time may use the evaluation's worker threads; side by side,
  // the fits already fill the cores.
  row_options.evaluation.worker_threads = options.threads <= 1;
  try {
    outcome.row = fit_row(job.input, row_options);
  } catch (const driver::FitCancelled&) {
    outcome.cancelled = true;
    return outcome;
  }
  ProfileResult& row = outcome.row;
  if (!options.listings_dir.empty() && row.searched) {
    const std::string base = options.listings_dir + "/" + job.stem;
    for (const auto& [extension, text] : {std::pair<const char*, const std::string&>{".inp", job.input.inp},
                                          {".lst", row.search.listing},
                                          {".console", row.search.console}}) {
      if (const std::string problem = write_new_file(base + extension, text); !problem.empty()) {
        add_error(row, problem);
        break;
      }
    }
  }
  if (!options.plots_dir.empty() && row.searched) {
    const std::string path = options.plots_dir + "/" + job.stem + ".svg";
    if (const std::string problem = write_new_file(path, fit_picture(job.input.profile, row)); !problem.empty()) {
      add_error(row, problem);
    }
  }
  // Only the search's texts for the files: a batch keeps no more than its rows.
  row.search.listing.clear();
  row.search.listing.shrink_to_fit();
  row.search.console.clear();
  row.search.console.shrink_to_fit();
  return outcome;
}

bool has_error(const ProfileResult& row) {
  return std::any_of(row.flags.begin(), row.flags.end(), [](const std::string& f) { return f.starts_with("error"); });
}

// Profiles handed to worker threads, their outcomes collected by index.
class Workers {
 public:
  // Where the system refuses some of the threads (a limit of memory or of
  // processes), the fits run on those that could be made, or on the calling
  // thread when none could (in submit()).
  Workers(int threads, const BatchOptions& options) : options_(options) {
    // A clock for each thread, made here: the system clock loads the time zone
    // (tzset) when it is made, once, not at every fit on every thread.
    for (int i = 0; i <= threads; ++i) clocks_.push_back(std::make_unique<clock::SystemTime>());
    try {
      for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this, i] { work(*clocks_[static_cast<std::size_t>(i)]); });
      }
    } catch (const std::system_error&) {
    }
  }
  int threads() const { return static_cast<int>(threads_.size()); }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void submit(Job job) {
    if (threads_.empty()) {
      Outcome outcome = process(job, options_, *clocks_.back());
      std::lock_guard lock(mutex_);
      done_.emplace(job.index, std::move(outcome));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    work_ready_.notify_one();
  }

  // The outcome of profile `index`: waits for it, or takes it when it is there.
  std::optional<Outcome> take(long index, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) outcome_ready_.wait(lock, [&] { return done_.count(index) > 0; });
    const auto found = done_.find(index);
    if (found == done_.end()) return std::nullopt;
    Outcome outcome = std::move(found->second);
    done_.erase(found);
    return outcome;
  }

 private:
  void work(clock::LocalTimeSource& clock) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Outcome outcome = process(job, options_, clock);
      {
        std::lock_guard lock(mutex_);
        done_.emplace(job.index, std::move(outcome));
      }
      outcome_ready_.notify_all();
    }
  }

  const BatchOptions& options_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable outcome_ready_;
  std::deque<Job> jobs_;
  std::map<long, Outcome> done_;
  bool closing_ = false;
  std::vector<std::unique_ptr<clock::SystemTime>> clocks_;
  std::vector<std::thread> threads_;
};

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

BatchSummary run_batch(const std::vector<std::string>& inputs, const BatchOptions& options,
                       const std::function<void(const ProfileResult&)>& write) {
  const bool name_files = !options.listings_dir.empty() || !options.plots_dir.empty();
  BatchSummary summary;
  Workers workers(std::max(options.threads, 1), options);
  summary.threads = workers.threads();
  const long window = static_cast<long>(std::max(summary.threads, 1)) * kWindowPerThread;
  Progress progress(options.progress, inputs);
  std::uint64_t bytes_before = 0;  // of the inputs read to their end
  const InputReader* reading = nullptr;
  const auto bytes_read = [&] { return bytes_before + (reading != nullptr ? reading->bytes_read() : 0); };
  Stems stems;
  long submitted = 0;
  const auto cancelled = [&] { return options.row.cancel != nullptr && options.row.cancel->load(); };
  // Hands on the next row; false when the batch was cancelled there.
  const auto write_next = [&](bool wait) {
    std::optional<Outcome> outcome = workers.take(summary.rows, wait);
    if (!outcome) return false;
    if (outcome->cancelled) {
      summary.cancelled = true;
      return false;
    }
    write(outcome->row);
    if (has_error(outcome->row)) ++summary.errors;
    ++summary.rows;
    progress.update(summary.rows, bytes_read(), false);
    return true;
  };

  ProfileInput profile;
  try {
    for (const std::string& input : inputs) {
      if (summary.cancelled || cancelled()) break;
      const auto reader = open_input(input, options.read);
      reading = reader.get();
      while (!summary.cancelled && !cancelled() && reader->next(profile)) {
        Job job{submitted, std::move(profile), {}};
        if (name_files) job.stem = stems.next(job.input);
        workers.submit(std::move(job));
        ++submitted;
        while (!summary.cancelled && submitted - summary.rows >= window) write_next(true);
        while (!summary.cancelled && write_next(false)) {
        }
      }
      bytes_before += reader->bytes_read();
      reading = nullptr;
    }
  } catch (const driver::FitCancelled&) {
    // A stop while an input was read: the profiles read before it are fitted
    // (or stopped, as the fits see the same stop).
    reading = nullptr;
  }
  while (!summary.cancelled && summary.rows < submitted) write_next(true);
  if (cancelled()) summary.cancelled = true;
  progress.update(summary.rows, bytes_read(), true);
  return summary;
}

}  // namespace tarnfit::batch
