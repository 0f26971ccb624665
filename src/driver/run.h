// The run driver: one straight pass from the floating-point set-up to the final
// report.
#pragma once

#include <cstdio>

#include "clock/clock.h"
#include "driver/stages.h"

namespace tarnfit::driver {

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStopCode1 = 1;
inline constexpr int kExitFileError = 2;

// The whole run in the working directory: opens "tarnfit.inp" and creates
// "tarnfit.lst", fits, reports; console lines go to `console_stream`. Throws
// io::FileError, io::StopRun or clock::ClockFault.
void run(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* console_stream = stdout);

// run() with the program's error handling: a file error or a clock that cannot
// be read is one line "tarnfit: ..." on `errors` and status 2; stop code 1 is a line holding "1" on
// `errors` and status 1. Returns the exit status.
int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream = stdout);

// Fills the parameter table (names, start values, step controls, start_point_dp)
// and the limits in grens from the start values R and A in best_point(1) and (2).
void build_parameter_table(ParameterTable& table);

// Resets every shared block to its state at program start, so that a process
// can make more than one run (tests, fuzzing).
void reset_shared_state();

}  // namespace tarnfit::driver
