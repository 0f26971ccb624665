// The program's run: read the input file, create the listing, fit with the
// records streamed to the listing and the console, close both.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "clock/clock.h"
#include "driver/exit_status.h"
#include "driver/fit.h"
#include "driver/stages.h"
#include "driver/stop_request.h"
#include "errors/error.h"
#include "model/adapters.h"

namespace tarnfit::driver {

// The program's exit statuses (driver/exit_status.h); a file error is an error.
using tarnfit::kExitNormal;
using tarnfit::kExitSignalBase;
using tarnfit::kExitStopCode1;
inline constexpr int kExitFileError = kExitError;

// What a finished run fitted and found.
struct RunOutcome {
  Profile profile;
  FitResult result;
};

// The run was stopped through its cancel flag (a signal): before the listing
// was made (while the input was read), or after, when the listing holds the
// whole lines made before the stop.
class RunStopped : public Error {
 public:
  explicit RunStopped(bool listing_made) : Error("the run was stopped"), listing_made_(listing_made) {}
  bool listing_made() const noexcept { return listing_made_; }

 private:
  bool listing_made_;
};

// The whole run on the files "tarnfit.inp" and "tarnfit.lst" in `directory`
// (empty: the working directory): reads the whole input, then creates the
// listing, fits and reports; console lines go to `console_stream`. A console
// that cannot be written does not stop the run: its error is reported when the
// listing is complete. Messages name the files by their plain names. Throws
// io::FileError, StopRun, clock::ClockFault and, when `cancel` becomes true,
// RunStopped.
RunOutcome run(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* console_stream = stdout,
               const std::string& directory = {}, const std::atomic<bool>* cancel = nullptr);

// run() with the program's error handling: a file error, a clock that cannot be
// read or a lack of memory is one line "tarnfit: ..." on `errors` and status 2;
// stop code 1 is a line holding "1" on `errors` and status 1; a stop by one of
// `stop` is one line saying so and status 128 + the signal's number. After a
// finished run, the notes on a doubtful fit follow on `errors`, one line
// "tarnfit: note: ..." each, and the status stays 0. Returns the exit status.
int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream = stdout, const std::string& directory = {}, const StopRequest& stop = {});

// Fills the parameter table (names, start values, step controls, start_point_dp)
// and the limits in `grens` from the start values R and A in best_point(1) and (2).
void build_parameter_table(ParameterTable& table, model::Grens& grens);

}  // namespace tarnfit::driver
