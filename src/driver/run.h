// The program's run: read the input file, create the listing, fit with the
// records streamed to the listing and the console, close both.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "clock/clock.h"
#include "driver/fit.h"
#include "driver/signals.h"
#include "driver/stages.h"
#include "errors/error.h"
#include "model/adapters.h"

namespace tarnfit::driver {

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStopCode1 = 1;
inline constexpr int kExitFileError = 2;
// A stop by a signal: 128 + its number, as the shells report a process that a
// signal ended.
inline constexpr int kExitSignalBase = 128;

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
// `signals` is one line saying so and status 128 + the signal's number. After a
// finished run, the notes on a doubtful fit follow on `errors`, one line
// "tarnfit: note: ..." each, and the status stays 0. Returns the exit status.
int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream = stdout, const std::string& directory = {},
                const RunSignals* signals = nullptr);

// Fills the parameter table (names, start values, step controls, start_point_dp)
// and the limits in `grens` from the start values R and A in best_point(1) and (2).
void build_parameter_table(ParameterTable& table, model::Grens& grens);

}  // namespace tarnfit::driver
