// The fit of one profile held in memory: the library entry of tarnfit, which
// the program and the programs built on it call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "driver/stages.h"
#include "errors/error.h"
#include "io/record_writer.h"
#include "model/fast_fit.h"
#include "model/hill.h"
#include "profiles/profile.h"
#include "search/evol.h"

namespace tarnfit {

namespace driver {
struct RunState;
}

// What fits made one after another on one thread may share: the storage of the
// evaluation's cache, kept from one fit to the next, so that a fit allocates
// nothing once the workspace has held a profile as long. Each fit still starts
// from a new run state (the same bits as without a workspace). One thread at
// a time.
class FitWorkspace {
 public:
  FitWorkspace();
  ~FitWorkspace();
  FitWorkspace(const FitWorkspace&) = delete;
  FitWorkspace& operator=(const FitWorkspace&) = delete;

  // The run state of a new fit, its storage kept.
  driver::RunState& new_run();

 private:
  std::unique_ptr<driver::RunState> run_;
};

struct FitOptions {
  // The stages and the time limit (a limit below 60 seconds is raised to 60:
  // see driver::RunSettings).
  driver::RunSettings settings = driver::kBuiltInSettings;
  clock::LocalTimeSource* time_source = nullptr;  // null: the system clock
  // Fill FitResult::listing and FitResult::console. Without them no line of
  // the run is rendered; every other field of the result is the same.
  bool keep_texts = false;
  // When set and it becomes true, the fit stops at its next evaluation and
  // throws FitCancelled (a signal, a batch that stops, Python's Ctrl-C).
  const std::atomic<bool>* cancel = nullptr;
  // Worker threads for the evaluations of a long profile; turn them off when
  // fits run side by side on threads of their own.
  model::EvaluationOptions evaluation = {};
  // Not null: the storage of the fit is taken from there (see FitWorkspace).
  FitWorkspace* workspace = nullptr;
};

struct FitResult {
  // The code of the last return line: with the built-in settings the evolution
  // strategy's (converged: NORMAL RETURN); a random search stage alone gives
  // time_limit, and so does the third stage's code 1.
  search::SearchCode code = search::SearchCode::feasible_point;
  std::string message;                // its message, without trailing blanks
  float misfit = 0.0f;                // the search's best value: the return line's FUNCTION VALUE
  std::int32_t evaluations = 0;       // misfit evaluations of the run (the last NPASS the console shows)
  model::Parameters<float> params{};  // RELIEF and AXMAX (held at their start values), EXPO and SCALE found
  std::string listing;                // with keep_texts: the bytes tarnfit writes to tarnfit.lst
  std::string console;                // with keep_texts: the bytes tarnfit writes to standard output
};

// Fits one profile held in memory on the calling thread, exactly as tarnfit
// fits the tarnfit.inp that holds it (the title is used as the reader gives it:
// its first 60 columns, blank-padded). Every call has its own run state, so
// calls on several threads at once give the same bits as alone. Sets the
// floating-point environment for the fit and restores the caller's.
// Throws StopRun for stop code 1 (a clock fault) and FitCancelled;
// std::invalid_argument when the profile has not one height per distance.
FitResult fit(const Profile& profile, const FitOptions& options = {});

// The profile that tarnfit reads from this tarnfit.inp text (the file's bytes),
// with the program's reader: the same values, the same io::FileError messages
// naming `file_name` and the line.
Profile read_inp(std::string_view text, std::string_view file_name = "tarnfit.inp");

// read_inp of the file at `path`, opened and read as tarnfit opens and reads
// its input (a record at a time, never held whole); the messages name
// `file_name`. Running out of memory for the points is an io::FileError naming
// the line. When `cancel` is set and becomes true, the reading stops within a
// few thousand records and throws FitCancelled.
Profile read_inp_file(const std::string& path, std::string_view file_name = "tarnfit.inp",
                      const std::atomic<bool>* cancel = nullptr);

namespace driver {

// The point where the search starts: RELIEF and AXMAX as given, EXPO 2 and
// SCALE equal to AXMAX.
constexpr model::Parameters<float> search_start_point(float relief, float axmax) {
  return {relief, axmax, 2.0f, axmax};
}

// The fit with its records written to `listing` and `console` as the run makes
// them, each sink's flush() called before the search (the lines before it are
// then on disk or on screen while it runs); nothing is rendered for a sink that
// discards its records. The caller ends the sinks: the console's last line
// stays open. FitResult's texts are left empty.
FitResult fit_to(const Profile& profile, const RunSettings& settings, clock::LocalTimeSource& time_source,
                 io::RecordWriter& listing, io::RecordWriter& console, const std::atomic<bool>* cancel = nullptr,
                 const model::EvaluationOptions& evaluation = {}, FitWorkspace* workspace = nullptr);

}  // namespace driver
}  // namespace tarnfit
