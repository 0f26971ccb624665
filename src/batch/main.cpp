// tarnfit-batch: fits many terrain profiles, each with tarnfit's own search and
// a least-squares refinement, and writes one row of results a profile.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "batch/output.h"
#include "batch/runner.h"
#include "driver/process_setup.h"
#include "host/usable_cores.h"
#include "io/free_format.h"
#include "plot/formats.h"
#include "shard/shard.h"

namespace {

using namespace tarnfit;

constexpr int kExitNormal = 0;
constexpr int kExitError = 2;
constexpr int kExitSignalBase = 128;  // a stop by signal N: status 128 + N, as tarnfit's
constexpr int kMaxThreads = 1024;

// Set by SIGINT, SIGTERM and SIGHUP (and a failed write): the fits stop at
// their next evaluation. The signal is kept for the exit status.
std::atomic<bool> interrupted{false};
std::atomic<int> stop_signal{0};

extern "C" void on_signal(int signal_number) {
  stop_signal = signal_number;
  interrupted = true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "tarnfit-batch: %s\n", message.c_str());
  return kExitError;
}

// A start value: a finite positive number within single precision.
bool parse_start_value(const std::string& text, std::optional<float>& value) {
  float number = 0.0f;
  bool out_of_range = false;
  if (!io::parse_real(text, number, out_of_range) || out_of_range || !std::isfinite(number) || !(number > 0.0f)) {
    return false;
  }
  value = number;
  return true;
}

// The folder for --listings or --plots: made when missing.
std::string prepare_folder(const std::string& option, const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  struct stat status {};
  if (errno == EEXIST && ::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
  if (errno == EEXIST) return option + ": " + dir + ": exists and is not a folder";
  return option + ": " + dir + ": cannot create: " + std::strerror(errno);
}

class Output {
 public:
  // Standard output, or a new file (an existing one is never replaced).
  std::string open(const std::string& path) {
    if (path.empty() || path == "-") {
      stream_ = stdout;
      name_ = "standard output";
      return {};
    }
    name_ = path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) return path + ": already exists; tarnfit-batch never replaces a file";
    if (fd < 0) return path + ": cannot create: " + std::strerror(errno);
    stream_ = ::fdopen(fd, "w");
    owned_ = true;
    return {};
  }
  ~Output() {
    if (owned_) std::fclose(stream_);
  }

  // False once a write failed; problem() says why.
  bool write(const std::string& text) {
    if (!problem_.empty()) return false;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
      problem_ = name_ + ": cannot write: " + std::strerror(errno);
    }
    return problem_.empty();
  }
  bool finish() {
    if (problem_.empty() && std::fflush(stream_) != 0) problem_ = name_ + ": cannot write: " + std::strerror(errno);
    if (owned_ && problem_.empty() && std::fclose(stream_) != 0) {
      problem_ = name_ + ": cannot write: " + std::strerror(errno);
    }
    owned_ = false;
    return problem_.empty();
  }
  const std::string& problem() const { return problem_; }

 private:
  std::FILE* stream_ = stdout;
  std::string name_;
  std::string problem_;
  bool owned_ = false;
};

// --merge: the shard outputs checked, then joined into -o FILE or standard
// output; nothing is created when they are refused.
int merge_shards(const CLI::App& app, const std::vector<std::string>& shards, const std::string& output_path) {
  if (const auto other = shard::other_option(app, {"--merge", "--output", "PROFILE"})) {
    return fail("--merge takes -o and the shard outputs alone, not " + *other);
  }
  try {
    const shard::Merge merge("tarnfit-batch", shards);
    Output output;
    if (const std::string problem = output.open(output_path); !problem.empty()) return fail(problem);
    merge.write_to([&](std::string_view text) {
      if (!output.write(std::string(text))) throw shard::ShardError(output.problem());
    });
    if (!output.finish()) return fail(output.problem());
  } catch (const shard::ShardError& error) {
    return fail(error.what());
  }
  return kExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  driver::occupy_standard_descriptors();
  CLI::App app{
      "Fits an idealised hill shape to many terrain profiles: each is searched exactly as tarnfit searches it, then\n"
      "refined to the least-squares minimum with standard errors. One row of results a profile, in the order given.",
      "tarnfit-batch"};
  app.set_version_flag("--version", std::string("tarnfit-batch ") + TARNFIT_VERSION);
  std::vector<std::string> inputs;
  std::string output_path, format_name = "csv", input_format = "auto", base_text = "min", search_name = "exact";
  std::string relief_text, axmax_text, shard_text;
  bool merge = false;
  std::vector<std::string> free;
  batch::BatchOptions options;
  options.threads = static_cast<int>(std::min<unsigned>(host::usable_cores(), kMaxThreads));
  app.add_option("PROFILE", inputs,
                 "tarnfit.inp files (NAME.inp) and profile exports (CSV, TSV); - for standard input; with --merge "
                 "the shard outputs")
      ->type_name("")
      ->required();
  app.add_option("-o,--output", output_path,
                 "write the results to FILE, which must not exist (default: standard output)")
      ->type_name("FILE");
  app.add_option("--format", format_name, "csv (default) or json (JSON Lines)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"csv", "json"}));
  app.add_option("-j,--jobs", options.threads, "fit on N threads (default: the cores this process may use)")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxThreads));
  app.add_option("--search", search_name,
                 "exact (default: tarnfit's own search, then the refinement) or none (the refinement alone)")
      ->type_name("MODE")
      ->check(CLI::IsMember({"exact", "none"}));
  app.add_option("--input-format", input_format,
                 "auto (default: NAME.inp is tarnfit.inp, others exports), inp or table")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"auto", "inp", "table"}));
  app.add_option("--distance", options.read.distance_column, "the export's column of distances")->type_name("COL");
  app.add_option("--height", options.read.height_column, "the export's column of elevations")->type_name("COL");
  app.add_option("--profile-column", options.read.profile_column, "the export's column that names the profile of a row")
      ->type_name("COL");
  app.add_option("--base", base_text, "min (default), last or a number: the base that elevations are heights above")
      ->type_name("BASE");
  app.add_option("--relief", relief_text,
                 "the RELIEF start value of every export's profile (default: its highest height)")
      ->type_name("VALUE");
  app.add_option("--axmax", axmax_text,
                 "the AXMAX start value of every export's profile (default: its largest distance)")
      ->type_name("VALUE");
  app.add_option("--free", free, "also fit these in the refinement: relief, axmax or relief,axmax")
      ->type_name("LIST")
      ->delimiter(',')
      ->check(CLI::IsMember({"relief", "axmax"}));
  app.add_option("--listings", options.listings_dir, "write NAME.inp, NAME.lst and NAME.console of each profile to DIR")
      ->type_name("DIR");
  app.add_option("--plots", options.plots_dir, "write a picture NAME.svg of each profile to DIR")->type_name("DIR");
  std::string plot_format = "svg";
  app.add_option("--plot-format", plot_format, "svg (default), png or pdf: the format of the --plots pictures")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"svg", "png", "pdf"}));
  app.add_option("--units", options.picture.units,
                 "the units of distances and heights, for the pictures' axes and numbers (e.g. m)")
      ->type_name("NAME");
  app.add_option("--shard", shard_text, "fit part K of N of the profiles (contiguous, in input order), for a job array")
      ->type_name("K/N");
  app.add_flag("--merge", merge, "join the outputs of --shard 1/N to N/N, given in order, into the whole run's output");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    return fail(error.what());
  }

  if (merge) return merge_shards(app, inputs, output_path);

  const auto base = profiles::parse_base_rule(base_text);
  if (!base) return fail("--base: \"" + base_text + "\" is not min, last or a number");
  options.read.base = *base;
  if (!relief_text.empty() && !parse_start_value(relief_text, options.read.relief)) {
    return fail("--relief: \"" + relief_text + "\" is not a positive number within single precision");
  }
  if (!axmax_text.empty() && !parse_start_value(axmax_text, options.read.axmax)) {
    return fail("--axmax: \"" + axmax_text + "\" is not a positive number within single precision");
  }
  options.read.format = input_format == "inp"     ? batch::InputFormat::inp
                        : input_format == "table" ? batch::InputFormat::table
                                                  : batch::InputFormat::automatic;
  options.row.refine.free_relief = std::find(free.begin(), free.end(), "relief") != free.end();
  options.row.refine.free_axmax = std::find(free.begin(), free.end(), "axmax") != free.end();
  options.row.search = search_name == "none" ? batch::SearchMode::none : batch::SearchMode::exact;
  if (options.row.search == batch::SearchMode::none) {
    for (const auto& [option, dir] : {std::pair{"--listings", options.listings_dir}, {"--plots", options.plots_dir}}) {
      if (!dir.empty()) return fail(std::string(option) + " shows the search: it needs --search exact");
    }
  }
  if (std::count(inputs.begin(), inputs.end(), "-") > 1) return fail("standard input (-) can be given once only");
  for (const auto& [option, dir] : {std::pair{"--listings", options.listings_dir}, {"--plots", options.plots_dir}}) {
    if (dir.empty()) continue;
    if (const std::string problem = prepare_folder(option, dir); !problem.empty()) return fail(problem);
  }
  options.plot_format = *plot::parse_picture_format(plot_format);
  const batch::Format format = format_name == "json" ? batch::Format::json : batch::Format::csv;

  std::optional<shard::Stamp> stamp;
  if (!shard_text.empty()) {
    if (format != batch::Format::csv) return fail("--shard: a shard output is CSV (--format csv)");
    if (std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
      return fail("--shard: standard input (-) cannot be cut into shards: the profiles are counted first");
    }
    try {
      const shard::Shard part = shard::parse_shard(shard_text);
      const long total = batch::count_profiles(inputs, options.read);
      // -j, -o and the listings and pictures do not change the rows.
      const std::string run = shard::command_line_key(
          app, TARNFIT_VERSION, {"--shard", "--output", "--jobs", "--listings", "--plots", "--units"}, {"PROFILE"});
      stamp = shard::Stamp{"tarnfit-batch", part, run, shard::part_range(part, total), total, "profiles"};
    } catch (const shard::ShardError& error) {
      return fail(error.what());
    }
    options.first = stamp->range.first;
    options.end = stamp->range.end;
  }

  Output output;
  if (const std::string problem = output.open(output_path); !problem.empty()) return fail(problem);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, on_signal);
  options.row.cancel = &interrupted;
  if (::isatty(STDERR_FILENO)) options.progress = stderr;

  if (stamp) output.write(shard::stamp_line(*stamp));
  output.write(batch::header_text(format));
  const batch::BatchSummary summary = batch::run_batch(inputs, options, [&](const batch::ProfileResult& row) {
    if (!output.write(batch::row_text(format, batch::row_fields(row)))) interrupted = true;
  });
  if (stamp && !summary.cancelled) output.write(shard::end_line(*stamp));
  if (!output.finish()) return fail(output.problem());
  if (summary.cancelled) {
    fail("interrupted: the rows of the first " + std::to_string(summary.rows) + " profiles are written");
    return kExitSignalBase + stop_signal.load();
  }
  return summary.errors > 0 ? kExitError : kExitNormal;
}
