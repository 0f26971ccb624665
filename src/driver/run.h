// The program's run: read the input file, create the listing, fit with the
// records streamed to the listing and the console, close both.
#pragma once

#include <cstdio>
#include <string>

#include "clock/clock.h"
#include "driver/stages.h"
#include "model/adapters.h"

namespace tarnfit::driver {

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStopCode1 = 1;
inline constexpr int kExitFileError = 2;

// The whole run on the files "tarnfit.inp" and "tarnfit.lst" in `directory`
// (empty: the working directory): reads the whole input, then creates the
// listing, fits and reports; console lines go to `console_stream`. Messages
// name the files by their plain names. Throws io::FileError or io::StopRun.
void run(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* console_stream = stdout,
         const std::string& directory = {});

// run() with the program's error handling: a file error is one line
// "tarnfit: ..." on `errors` and status 2; stop code 1 is a line holding "1" on
// `errors` and status 1. Returns the exit status.
int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream = stdout, const std::string& directory = {});

// Fills the parameter table (names, start values, step controls, start_point_dp)
// and the limits in `grens` from the start values R and A in best_point(1) and (2).
void build_parameter_table(ParameterTable& table, model::Grens& grens);

}  // namespace tarnfit::driver
