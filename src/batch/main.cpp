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
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "app/options.h"
#include "app/process.h"
#include "app/signals.h"
#include "batch/field.h"
#include "batch/hill_summary.h"
#include "batch/output.h"
#include "batch/runner.h"
#include "batch/summary_layer.h"
#include "driver/exit_status.h"
#include "gis/layer_path.h"
#include "host/usable_cores.h"
#include "io/free_format.h"
#include "io/new_file.h"
#include "plot/formats.h"
#include "shard/shard.h"

namespace {

using namespace tarnfit;

constexpr const char* kProgram = "tarnfit-batch";
// Bounds both the -j option and the default taken from the usable cores.
constexpr int kMaxThreads = 1024;

// Hands back the exit status of app::fail, so that a refusal is a single return statement.
int fail(const std::string& message) { return app::fail(kProgram, message); }

// A start value: a finite positive number within single precision.
bool parse_start_value(const std::string& text, std::optional<float>& value) {
  float number = 0.0f;
  bool out_of_range = false;
  // Written as !(number > 0) so that zero, negative values and a NaN all fail the test. The
  // optional is set only on success and otherwise keeps what it had.
  if (!io::parse_real(text, number, out_of_range) || out_of_range || !std::isfinite(number) || !(number > 0.0f)) {
    return false;
  }
  value = number;
  return true;
}

// The folder for --listings or --plots: a problem when something that is not
// a folder is in its place; `missing` when it is to be made.
std::string check_folder(const std::string& option, const std::string& dir, bool& missing) {
  struct stat status {};
  missing = false;
  // stat follows links, so a link to a folder is accepted as a folder.
  if (::stat(dir.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? std::string() : option + ": " + dir + ": exists and is not a folder";
  }
  // Only a missing path means a folder to be made; other failures, such as a parent that may not
  // be searched, are refused now rather than when the first file is written.
  if (errno != ENOENT) return option + ": " + dir + ": " + std::strerror(errno);
  missing = true;
  return {};
}

std::string make_folder(const std::string& option, const std::string& dir) {
  // EEXIST is not a failure: two options may name the same missing folder, in which case the
  // second mkdir finds it made, and another process may have made it since the check.
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return {};
  return option + ": " + dir + ": cannot create: " + std::strerror(errno);
}

// The rows' destination: standard output, or a new file (an existing one is
// never replaced). Rows are gathered and written in blocks; a write that
// fails leaves whole rows only, and nothing more is written.
class Output {
 public:
  std::string open(const std::string& path) {
    // Keeps the defaults, which are standard output and owned_ false, so neither remove() nor the
    // destructor touches anything.
    if (path.empty() || path == "-") return {};
    name_ = path;
    fd_ = io::create_new_file(path);
    if (fd_ < 0 && errno == EEXIST) return io::already_exists(path);
    if (fd_ < 0) return path + ": cannot create: " + std::strerror(errno);
    // Set only once the file was created here, so a file that was there before is never deleted by
    // this object.
    owned_ = true;
    return {};
  }
  // A file left unfinished without a byte in it (a run that could not go on)
  // is removed.
  ~Output() {
    // finish() and remove() clear owned_, so what follows runs only for a file that neither of
    // them has dealt with.
    if (!owned_) return;
    ::close(fd_);
    if (!wrote_) ::unlink(name_.c_str());
  }
  // Removes the file made by open() (before any row: a refusal after it).
  void remove() {
    if (!owned_) return;
    ::close(fd_);
    ::unlink(name_.c_str());
    owned_ = false;
  }

  // False once a write failed; problem() says why.
  bool write(const std::string& rows) {
    // After a failed write further rows are dropped, which keeps later rows from following a gap
    // in the file.
    if (!problem_.empty()) return false;
    buffer_ += rows;
    // True may mean that the rows are merely held in the buffer; a full disk can show up at a
    // later row or in finish(). Callers must therefore call finish() before they report success.
    return buffer_.size() < kBlockBytes || flush();
  }
  bool finish() {
    flush();
    // close can report a write error that came late, so its result counts too, unless an earlier
    // problem is already known.
    if (owned_ && ::close(fd_) != 0 && problem_.empty()) problem_ = name_ + ": " + io::cannot_write(errno);
    owned_ = false;
    return problem_.empty();
  }
  const std::string& problem() const { return problem_; }

 private:
  static constexpr std::size_t kBlockBytes = 4096;

  bool flush() {
    // An empty buffer is not a write: wrote_ stays false and the destructor may still remove the
    // file.
    if (!problem_.empty() || buffer_.empty()) return problem_.empty();
    wrote_ = true;
    std::size_t whole = 0;
    // The error comes back as a value and is worded through cannot_write; errno is not consulted
    // here.
    if (const int error = io::write_whole_records(fd_, buffer_, whole); error != 0) {
      problem_ = name_ + ": " + io::cannot_write(error);
    }
    buffer_.clear();
    return problem_.empty();
  }

  int fd_ = STDOUT_FILENO;
  std::string name_ = "standard output";
  std::string problem_;
  std::string buffer_;
  bool owned_ = false;
  bool wrote_ = false;
};

// --merge: the shard outputs checked, then joined into -o FILE or standard
// output; nothing is created when they are refused.
int merge_shards(const CLI::App& app, const std::vector<std::string>& shards, const std::string& output_path) {
  if (const auto other = shard::other_option(app, {"--merge", "--output", "PROFILE"})) {
    return fail("--merge takes -o and the shard outputs alone, not " + *other);
  }
  try {
    // The shards are checked while this object is made, before the output is opened, so a refusal
    // leaves no new file behind.
    const shard::Merge merge("tarnfit-batch", shards);
    Output output;
    if (const std::string problem = output.open(output_path); !problem.empty()) return fail(problem);
    merge.write_to([&](std::string_view text) {
      // The exception is the way out of write_to from inside the callback; the handler below turns
      // it into the message about the failed write.
      if (!output.write(std::string(text))) throw shard::ShardError(output.problem());
    });
    if (!output.finish()) return fail(output.problem());
  } catch (const shard::ShardError& error) {
    return fail(error.what());
  }
  return kExitNormal;
}

// Memory ran out on the batch's own thread (reading, a row, the summary): the
// rows written so far stay whole and the run stops there. Nothing here
// allocates.
int stop_for_memory(long rows) {
  if (rows == 0) return app::fail(kProgram, "out of memory before the first row: nothing is written");
  // A fixed buffer on the stack, since the heap has just run out; snprintf would cut a longer text
  // rather than overrun it.
  char message[160];
  std::snprintf(message, sizeof message,
                "out of memory: the rows of the first %ld profiles are written, the rest are not fitted", rows);
  return app::fail(kProgram, message);
}

// The steps keep a strict order: the options are read and checked, the output files are created,
// the folders are made, and the batch runs. Afterwards the rows are finished first, then the
// summary, and last the figures, so that a failure late in the run does not cost what was
// completed before it.
int run(int argc, char** argv) {
  if (const auto status = app::set_up_process(kProgram)) return *status;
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
  // Capped at kMaxThreads, so that the default lies within the range that -j accepts.
  options.threads = static_cast<int>(std::min<unsigned>(host::usable_cores(), unsigned{kMaxThreads}));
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
  std::string intervals_name = "t";
  app.add_option("--intervals", intervals_name,
                 "t (default: standard error times Student's t) or profile (profile likelihood): the 95% intervals")
      ->type_name("METHOD")
      ->check(CLI::IsMember({"t", "profile"}));
  app.add_flag("--from-foot", options.read.from_foot,
               "exports are measured from the foot: each distance x is taken as (largest distance - x)");
  // The delimiter splits "relief,axmax" into two values, and each is then checked against the set.
  app.add_option("--free", free, "also fit these in the refinement: relief, axmax or relief,axmax")
      ->type_name("LIST")
      ->delimiter(',')
      ->check(CLI::IsMember({"relief", "axmax"}));
  app.add_option("--listings", options.listings_dir, "write NAME.inp, NAME.lst and NAME.console of each profile to DIR")
      ->type_name("DIR");
  app.add_option("--plots", options.plots_dir,
                 "write a picture NAME.svg of each profile, and HILL.envelope.svg of each hill with several azimuth "
                 "profiles, to DIR")
      ->type_name("DIR");
  app.add_option("--hill-column", options.read.hill_column,
                 "the export's column that names the hill of a profile (default: hill, where present)")
      ->type_name("COL");
  std::string summary_path;
  app.add_option("--summary", summary_path,
                 "write one row per hill (its profiles' fits gathered) to FILE, a new CSV file, or with a .gpkg name "
                 "a GeoPackage point layer of the hills at their centres")
      ->type_name("FILE");
  std::string report_dir;
  app.add_option("--report", report_dir,
                 "write an overview page DIR/index.html of the batch, with the pictures in DIR/fits unless --plots "
                 "gives them a folder")
      ->type_name("DIR");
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
  // A value here means that the run ends with this status; without one the options are ready to
  // use.
  if (const auto status = app::read_options(app, argc, argv, kProgram)) return *status;

  // Comes before the checks of the other options, which a merge does not use: merge_shards refuses
  // the command when options other than -o stand beside --merge.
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
  // The option's check lets three words through, so the last branch stands for "auto".
  options.read.format = input_format == "inp"     ? batch::InputFormat::inp
                        : input_format == "table" ? batch::InputFormat::table
                                                  : batch::InputFormat::automatic;
  options.row.refine.free_relief = std::find(free.begin(), free.end(), "relief") != free.end();
  options.row.refine.free_axmax = std::find(free.begin(), free.end(), "axmax") != free.end();
  options.row.refine.intervals =
      intervals_name == "profile" ? refine::IntervalMethod::profile : refine::IntervalMethod::t;
  // The pictures take the same interval method as the rows, so that both show the same intervals
  // for a fit.
  options.picture.intervals = options.row.refine.intervals;
  options.row.search = search_name == "none" ? batch::SearchMode::none : batch::SearchMode::exact;
  if (options.row.search == batch::SearchMode::none) {
    for (const auto& [option, dir] : {std::pair{"--listings", options.listings_dir}, {"--plots", options.plots_dir}}) {
      if (!dir.empty()) return fail(std::string(option) + " shows the search: it needs --search exact");
    }
  }
  // Standard input can be read through once, so a second "-" would find nothing left.
  if (std::count(inputs.begin(), inputs.end(), "-") > 1) return fail("standard input (-) can be given once only");
  if (!report_dir.empty()) {
    if (!shard_text.empty()) return fail("--report covers a whole batch: it cannot go with --shard");
    if (options.row.search == batch::SearchMode::none) {
      return fail("--report shows the search: it needs --search exact");
    }
    // From here on a report implies a folder for pictures, and that folder is checked and made
    // like one given with --plots.
    if (options.plots_dir.empty()) options.plots_dir = report_dir + "/fits";
  }
  // Every refusal before anything is made; the report's folder before the
  // pictures' folder in it.
  std::vector<std::pair<const char*, std::string>> folders_to_make;
  // This loop only looks and remembers. With --report out and nothing there yet, both "out" and
  // "out/fits" are reported missing and are later made in this order; the reverse order would
  // fail, because mkdir does not make parents.
  for (const auto& [option, dir] :
       {std::pair{"--report", report_dir}, {"--listings", options.listings_dir}, {"--plots", options.plots_dir}}) {
    if (dir.empty()) continue;
    bool missing = false;
    if (const std::string problem = check_folder(option, dir, missing); !problem.empty()) return fail(problem);
    if (missing) folders_to_make.emplace_back(option, dir);
  }
  // Dereferenced without a test, relying on the option's check, which admits only svg, png and
  // pdf.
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
      // Goes through the inputs once before the batch reads them again, since the part's range
      // depends on the total number of profiles.
      const long total = batch::count_profiles(inputs, options.read);
      // -j, -o and the listings and pictures do not change the rows.
      const std::string run = shard::command_line_key(
          app, TARNFIT_VERSION, {"--shard", "--output", "--jobs", "--listings", "--plots", "--units", "--plot-format"},
          {"PROFILE"});
      stamp = shard::Stamp{"tarnfit-batch", part, run, shard::part_range(part, total), total, "profiles"};
    } catch (const shard::ShardError& error) {
      return fail(error.what());
    }
    // Limits the batch to this shard's profiles, counted over all the inputs in their order.
    options.first = stamp->range.first;
    options.end = stamp->range.end;
  }

  Output output;
  if (const std::string problem = output.open(output_path); !problem.empty()) return fail(problem);
  Output summary_output;
  // Tested before open(), which would take "-" as standard output and mix the summary with the
  // rows. The output file just made is removed, so that the corrected command does not find it in
  // its way.
  if (summary_path == "-") {
    output.remove();
    return fail("--summary: give a file name (the rows go to standard output)");
  }
  // A layer is only checked for its path at this point, whereas a CSV summary is created at once,
  // so that a bad name is refused before hours of fitting.
  const bool summary_layer = gis::is_geopackage_name(summary_path);
  try {
    if (summary_layer) gis::check_new_path(summary_path);  // made at the end, when the hills are known
  } catch (const gis::LayerError& error) {
    output.remove();
    return fail("--summary: " + std::string(error.what()));
  }
  // Without --summary the path is empty: open() then leaves the object on standard output, and as
  // nothing is written to it the later remove() calls do nothing.
  if (const std::string problem = summary_layer ? std::string() : summary_output.open(summary_path); !problem.empty()) {
    output.remove();
    return fail("--summary: " + problem);
  }
  batch::HillSummaries hills;
  for (const auto& [option, dir] : folders_to_make) {
    // On a failure the rows' file is removed by hand; a summary file made above goes by the
    // destructor of Output, as nothing was written to it.
    if (const std::string problem = make_folder(option, dir); !problem.empty()) {
      output.remove();
      return fail(problem);
    }
  }
  app::RunSignals signals;
  // The options hold a pointer to the cancel flag, so signals has to live for as long as the batch
  // runs.
  options.row.cancel = &signals.cancel();
  options.read.stop = signals.request();
  // Progress is shown on a terminal only, which keeps it out of a log that standard error is sent
  // to.
  if (::isatty(STDERR_FILENO)) options.progress = stderr;

  batch::FieldOptions field;
  field.plots_dir = options.plots_dir;
  field.plot_format = options.plot_format;
  field.report_dir = report_dir;
  if (!report_dir.empty()) {
    std::error_code error;
    // Both paths are made absolute first, so that one given as relative and the other as absolute
    // still compare. For the report "out" and the pictures "out/fits" the link is "fits".
    // generic_string gives forward slashes, as a link needs.
    field.plots_link = std::filesystem::relative(std::filesystem::absolute(options.plots_dir),
                                                 std::filesystem::absolute(report_dir), error)
                           .generic_string();
  }
  // Copied after the options are complete, including the cancel flag and the stop request set
  // above; a change made to the options later would not reach the figures.
  field.picture = options.picture;
  field.read = options.read;
  field.row = options.row;
  batch::FieldFigures figures(field);
  if (!options.plots_dir.empty() || !report_dir.empty()) {
    options.name_files = true;
    // Holds figures by reference, which lives in this function until after the batch has ended.
    options.observe = [&](const batch::ProfileInput& input, const batch::ProfileResult& row, const std::string& stem) {
      figures.add(input, row, stem);
    };
  }

  // The stamp goes before the column heading. The results of these two writes are not tested: a
  // failure is remembered in output, and the first row then stops the batch.
  if (stamp) output.write(shard::stamp_line(*stamp));
  output.write(batch::header_text(format));
  options.row_format = format;
  long rows_written = 0;
  const auto write_row = [&](const batch::ProfileResult& row, const std::string& text) {
    // A failed write asks the batch to stop as a signal would, but without a signal number. The
    // row is counted all the same, and finish() reports the failure further down.
    if (!output.write(text)) signals.stop_without_signal();
    ++rows_written;
    // The summary relies on rows arriving in input order, since a hill's profiles have to come one
    // after another.
    if (!summary_path.empty()) hills.add(row);
  };
  batch::BatchSummary summary;
  try {
    summary = batch::run_batch(inputs, options, write_row);
  } catch (const std::bad_alloc&) {
    summary_output.remove();  // a summary of some of the hills would mislead
    // Without a row the file would hold at most the headings, so it is removed; on standard output
    // the buffered headings are just not written. Otherwise finish() writes out what is still in
    // the buffer, and a failure there is reported in place of the memory problem.
    if (rows_written == 0) {
      output.remove();
    } else if (!output.finish()) {
      return fail(output.problem());
    }
    return stop_for_memory(rows_written);
  }
  if (summary.fitted_again > 0) {
    const std::string profiles =
        summary.fitted_again == 1 ? "1 profile" : std::to_string(summary.fitted_again) + " profiles";
    // Zero threads means that no worker was left and the main thread did the fits, hence the
    // separate wording.
    const std::string threads_at_end = summary.threads_at_end > 0
                                           ? std::to_string(summary.threads_at_end) + " of the " +
                                                 std::to_string(options.threads) + " threads asked for"
                                           : std::string("the main thread alone");
    app::note(kProgram, "the fits of " + profiles +
                            " ran out of memory beside other fits and ran again on fewer threads; the fits ended on " +
                            threads_at_end);
  }
  // The results do not depend on this, so a note is printed and the run continues to its normal
  // status.
  if (summary.threads < options.threads) {
    app::note(kProgram, "the system allowed " + std::to_string(summary.threads_allowed) + " of the " +
                            std::to_string(options.threads) + " threads asked for; the fits ran on " +
                            (summary.threads > 0 ? std::to_string(summary.threads) : "the main thread alone"));
  }
  // A cancelled shard ends without this line, so its output can be told from a complete one.
  if (stamp && !summary.cancelled) output.write(shard::end_line(*stamp));
  // Stands before the test for cancellation on purpose: a failed write also stops the batch, and
  // it must be reported as the write's problem and not as a stop by a signal that never came.
  if (!output.finish()) {
    summary_output.remove();
    return fail(output.problem());
  }
  if (summary.cancelled) summary_output.remove();  // a summary of some of the hills would mislead
  // The layer is created only now, with the records of all hills, so a cancelled run has no layer
  // file to take back.
  if (!summary_path.empty() && !summary.cancelled && summary_layer) {
    try {
      batch::write_summary_layer_through_module(summary_path, hills.records());
    } catch (const gis::LayerError& error) {
      return fail("--summary: " + std::string(error.what()));
    }
  } else if (!summary_path.empty() && !summary.cancelled) {
    // text() also closes the last hill, so it is called once the batch has ended. The result of
    // write() may be ignored because finish() reports the same problem.
    summary_output.write(hills.text());
    if (!summary_output.finish()) return fail(summary_output.problem());
  }
  if (summary.cancelled) {
    // The status that fail() returns is dropped in favour of the one made from the signal's
    // number, which tells the caller which signal ended the run.
    fail("stopped by " + std::string(app::signal_name(signals.signal_number())) + ": the rows of the first " +
         std::to_string(summary.rows) + " profiles are written");
    return kExitSignalBase + signals.signal_number();
  }
  // Reached only by a run that was not cancelled, with rows and summary already complete. Problems
  // here are printed one by one and change the exit status but take nothing back.
  const std::vector<std::string> problems = figures.finish();
  for (const std::string& problem : problems) fail(problem);
  // A profile in error does not stop the batch, yet it shows here: one failed profile among many
  // gives kExitError although the other rows are written.
  return summary.errors > 0 || !problems.empty() ? kExitError : kExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // When memory runs out in run, its objects are destroyed before the handler below is entered,
    // so their buffers are already freed when the message is made.
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Before the batch (the command line, the checks) or after it (the summary,
    // the pictures of the hills): a file never written to is removed.
    return app::fail(kProgram, "out of memory: the run cannot go on");
  }
}
