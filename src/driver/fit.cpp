/*
 * Turns a profile, read from text or a file or handed in by a caller, into a FitResult. The two
 * readers share one record loop, while fit only picks the clock and the sinks and leaves the run
 * to fit_to. There one RunState carries the limits, the mode flag and the evaluation data through
 * a first evaluation, the search stages and the report, so it must be fresh for each fit. The
 * result is gathered last, from what the stages left in the table and the state.
 */
#include "driver/fit.h"

#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "clock/fpenv.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "io/console.h"
#include "io/errors.h"
#include "io/free_format.h"
#include "io/input_file.h"
#include "io/layouts.h"
#include "io/listing_file.h"
#include "model/fcn.h"
#include "model/parameters.h"

namespace tarnfit {
namespace driver {
namespace {

// Rows are numbered from 1 in the listing while the arrays count from 0, hence k = i - 1.
void write_parameter_table(io::RecordWriter& listing, const ParameterTable& table, const model::Grens& grens) {
  io::write_parameter_count_line(listing, table.n_params);
  for (std::int32_t i = 1; i <= table.n_params; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    io::write_parameter_table_row(listing, i, table.par_names[k], table.best_point[k], table.step_sizes[k],
                                  grens.lower_limit[k], grens.upper_limit[k]);
  }
  io::write_calculations_started_line(listing);
}

}  // namespace

FitResult fit_to(const Profile& profile, const RunSettings& settings, clock::LocalTimeSource& time_source,
                 io::RecordWriter& listing, io::RecordWriter& console, const std::atomic<bool>* cancel,
                 const model::EvaluationOptions& evaluation, FitWorkspace* workspace) {
  // Checked before the run state or a sink is touched, so a refused profile leaves no header
  // behind.
  if (profile.distance.size() != profile.height.size()) {
    throw std::invalid_argument("the profile has " + std::to_string(profile.distance.size()) + " distances but " +
                                std::to_string(profile.height.size()) + " heights");
  }
  // Declared before the run state, so it is destroyed after it and covers all the arithmetic in
  // between.
  const clock::FloatingPointGuard floating_point;
  std::optional<RunState> own_run;
  // The optional stays empty when a workspace is given, so a second run state is not built. Either
  // way the reference holds until the return.
  RunState& run = workspace != nullptr ? workspace->new_run() : own_run.emplace();

  float time_limit = settings.time_limit;
  if (time_limit < 60.0f) time_limit = 60.0f;
  // One decimal digit per stage, 1 when it is switched on: random search and third stage without
  // the evolution strategy give 101.
  const std::int32_t skip_code = 100 * static_cast<std::int32_t>(settings.random_search) +
                                 10 * static_cast<std::int32_t>(settings.evolution_strategy) +
                                 static_cast<std::int32_t>(settings.third_stage);
  // The title as the reader gives it: its first 60 columns, blank-padded.
  io::write_run_header(listing, profile.title, time_limit, skip_code);

  ParameterTable table;
  // Only these two slots are set here. build_parameter_table reads them and derives the other
  // start values, the steps and the limits, so they must come first.
  table.best_point[0] = profile.relief;
  table.best_point[1] = profile.axmax;
  build_parameter_table(table, run.grens);

  run.savit.fast_fit().set_options(evaluation);
  const StageIo io{model::FitIo{model::PointsIn{profile.distance, profile.height}, &listing, &console},
                   clock::ClockIo{&time_source, &listing, &console}, cancel};
  // The first evaluation runs at the start point, with the mode a new run state holds. The flag is
  // switched to kModeEvaluate only afterwards, so the stages find that mode in the shared state.
  model::fcn(table.n_params, table.misfit, table.start_point_dp, run.flag.mode, io.fit, run.savit);
  run.flag.mode = model::kModeEvaluate;
  // Nothing more is written until the search ends: the console lines are shown
  // and the listing lines are on disk while it runs.
  console.flush();
  write_parameter_table(listing, table, run.grens);
  listing.flush();

  StageState state;
  run_search_stages(settings, time_limit, table, state, run, io);
  // fcn takes doubles, but the best point is kept in single precision. Widening is exact, so the
  // report below is made at the same values.
  for (std::size_t i = 0; i < static_cast<std::size_t>(table.n_params); ++i) {
    table.best_point_dp[i] = static_cast<double>(table.best_point[i]);
  }
  if (settings.random_search || settings.evolution_strategy) {
    model::fcn(table.n_params, table.misfit, table.best_point_dp, model::kModeReport, io.fit, run.savit);
  }
  // Runs after the report and gets the table and the state to work on, so the result must not be
  // filled before it.
  if (settings.third_stage) run_third_stage(table, state, run, io);

  FitResult result;
  result.code = static_cast<search::SearchCode>(state.last_code);
  const std::string_view message = stage_message(state.last_entry);
  // Cuts the padding: "ABC  " has its last non-blank at 2 and keeps 3 characters. For an all-blank
  // message npos + 1 wraps to 0, which gives an empty string.
  result.message = std::string(message.substr(0, message.find_last_not_of(' ') + 1));
  result.misfit = state.last_value;
  result.evaluations = run.savit.npass;
  result.params = {table.best_point[0], table.best_point[1], table.best_point[2], table.best_point[3]};
  return result;
}

}  // namespace driver

// Constructor and destructor are defined here because the header only declares RunState, and
// unique_ptr needs the complete type to delete it.
FitWorkspace::FitWorkspace() : run_(std::make_unique<driver::RunState>()) {}
FitWorkspace::~FitWorkspace() = default;

driver::RunState& FitWorkspace::new_run() {
  driver::RunState& run = *run_;
  // These parts are replaced by fresh values, whereas savit is restarted in place to keep its
  // storage. A member added to RunState must be reset here too, or it would carry over into the
  // next fit.
  run.grens = {};
  run.flag = {};
  run.random = {};
  run.tcount = {};
  run.savit.start_over();
  return run;
}

FitResult fit(const Profile& profile, const FitOptions& options) {
  // Holds the system clock only when the caller gave none, and lives until the return, so the
  // pointer to it stays valid during the fit.
  std::optional<clock::SystemTime> system_time;
  clock::LocalTimeSource* time_source = options.time_source;
  if (time_source == nullptr) time_source = &system_time.emplace();
  if (!options.keep_texts) {
    // No line of the run is rendered.
    io::DiscardRecords listing;
    io::DiscardRecords console;
    return driver::fit_to(profile, options.settings, *time_source, listing, console, options.cancel, options.evaluation,
                          options.workspace);
  }
  io::ListingText listing;
  io::ConsoleText console;
  FitResult result = driver::fit_to(profile, options.settings, *time_source, listing, console, options.cancel,
                                    options.evaluation, options.workspace);
  // fit_to leaves the last console line open, so it is ended before the text is taken.
  console.finish();
  result.listing = std::move(listing.text());
  result.console = std::move(console.text());
  return result;
}

namespace {

// The records are consumed strictly in order: title, two start values, a heading, then points
// until read_values returns false.
Profile read_profile(io::RecordReader& input, const std::atomic<bool>* cancel = nullptr) {
  // strtof rounds by the floating-point environment.
  const clock::FloatingPointGuard floating_point;
  Profile profile;
  profile.title = input.read_title();
  profile.relief = input.read_value((std::string(model::kParameterNames[0]) + " start value").c_str());
  profile.axmax = input.read_value((std::string(model::kParameterNames[1]) + " start value").c_str());
  input.skip_record("point heading record");
  float point[2] = {0.0f, 0.0f};
  // How often a long reading looks at the cancel flag: a few microseconds of
  // reading between two looks.
  constexpr std::size_t kCancelCheckPoints = 4096;
  while (input.read_values(point, "point", static_cast<long>(profile.distance.size()) + 1)) {
    const std::size_t count = profile.distance.size();
    // Keeps the number of points within a 32-bit signed integer: with 2147483647 held, one more is
    // refused.
    if (count >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw io::FileError(input.name(), input.line_number(), "too many points");
    }
    // True at counts 0, 4096, 8192 and so on, so a flag already set stops the reading at the first
    // point. Relaxed order is enough because no other data is read on the strength of the flag.
    if (cancel != nullptr && count % kCancelCheckPoints == 0 && cancel->load(std::memory_order_relaxed)) {
      throw FitCancelled();
    }
    try {
      // If the second push_back fails, distance is one longer than height, but the handler drops
      // the whole profile.
      profile.distance.push_back(point[0]);
      profile.height.push_back(point[1]);
    } catch (const std::bad_alloc&) {
      // The size is 0 after this, so the message uses the count taken before.
      profile = Profile{};  // room for the message
      throw io::FileError(input.name(), input.line_number(),
                          "out of memory: the points up to this line need more memory than the system allows (" +
                              std::to_string(count) + " points read before it)");
    }
  }
  return profile;
}

}  // namespace

Profile read_inp(std::string_view text, std::string_view file_name) {
  io::RecordReader input(text, std::string(file_name));
  return read_profile(input);
}

Profile read_inp_file(const std::string& path, std::string_view file_name, const std::atomic<bool>* cancel) {
  // Read as the records come, not held whole: a record of any length costs no
  // more than its values.
  const std::string name(file_name);
  // Declared before the reader that uses its descriptor, so it is destroyed after it.
  const io::OpenInputFile file(path, name);
  io::RecordReader input(file.fd(), name);
  return read_profile(input, cancel);
}

}  // namespace tarnfit
