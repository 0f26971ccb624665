/*
 * Runs the program on one directory and turns the outcome into an exit status. run reads the
 * input, opens the listing and the console, passes them to fit_to and closes them; run_program
 * wraps it, prints the notes and maps the exceptions it catches to a message and a status.
 * build_parameter_table is called from within fit_to to prepare the search's start, steps and
 * limits.
 */
#include "driver/run.h"

#include <new>

#include "driver/fit.h"
#include "driver/notes.h"
#include "errors/error.h"
#include "io/console.h"
#include "io/errors.h"
#include "io/input_file.h"
#include "io/layouts.h"
#include "io/listing_file.h"
#include "model/parameters.h"

namespace tarnfit::driver {
namespace {

// "data" gives "data/tarnfit.inp". An empty directory needs its own case, as "/" before the name
// would mean the root directory.
std::string path_in(const std::string& directory, const char* name) {
  return directory.empty() ? std::string(name) : directory + "/" + name;
}

}  // namespace

void build_parameter_table(ParameterTable& table, model::Grens& grens) {
  const float relief = table.best_point[0];
  const float axmax = table.best_point[1];
  const double axmax_dp = static_cast<double>(axmax);
  table.n_params = 4;
  for (std::size_t i = 0; i < model::kParameterNames.size(); ++i) {
    table.par_names[i] = model::kParameterNames[i];
    // Names are blank-padded to a fixed width; resize would also cut a longer one.
    table.par_names[i].resize(static_cast<std::size_t>(io::kNameLength), ' ');
  }
  const model::Parameters<float> start = search_start_point(relief, axmax);
  table.best_point[2] = start.expo;
  table.best_point[3] = start.scale;
  // RELIEF and AXMAX are held: their steps are zero and both their limits equal the start value.
  table.step_sizes[0] = 0.0f;
  table.step_sizes[1] = 0.0f;
  table.step_sizes[2] = 2.0f;
  // With AXMAX 500, SCALE starts at 500 with step 250 between the limits 5 and 50000.
  table.step_sizes[3] = static_cast<float>(0.5 * axmax_dp);
  grens.lower_limit[0] = grens.upper_limit[0] = static_cast<double>(relief);
  grens.lower_limit[1] = grens.upper_limit[1] = axmax_dp;
  grens.lower_limit[2] = 0.1;
  grens.upper_limit[2] = 10.0;
  grens.lower_limit[3] = axmax_dp / 100.0;
  grens.upper_limit[3] = axmax_dp * 100.0;
  // Last, because it copies the derived start values in slots 2 and 3 as well as the given ones.
  for (std::size_t i = 0; i < 4; ++i) table.start_point_dp[i] = static_cast<double>(table.best_point[i]);
}

RunOutcome run(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* console_stream,
               const std::string& directory, const std::atomic<bool>* cancel) {
  // The whole input is read before the listing is created, so an input error
  // (or a stop while it is read) leaves no listing behind.
  RunOutcome outcome;
  try {
    outcome.profile = read_inp_file(path_in(directory, io::kInputName), io::kInputName, cancel);
  } catch (const FitCancelled&) {
    throw RunStopped(false);
  }
  // A short input is checked for a stop only at its first point, so a stop that came later is
  // caught here, before the listing is created.
  if (cancel != nullptr && cancel->load()) throw RunStopped(false);
  io::ListingFile listing(path_in(directory, io::kListingName), io::kListingName);
  io::Console console(console_stream);
  try {
    outcome.result = fit_to(outcome.profile, settings, time_source, listing, console, cancel);
  } catch (const FitCancelled&) {
    // The whole lines made so far reach the listing, and a failure to write
    // them is reported instead of the stop.
    console.finish();
    // This path does not call report_error, so a console failure is not reported beside the stop.
    listing.close();
    throw RunStopped(true);
  }
  console.finish();
  listing.close();
  console.report_error();
  return outcome;
}

namespace {

int report(std::FILE* errors, std::FILE* console_stream, int status, const std::string& message) {
  // Flushed first so that console lines appear ahead of the message when both streams go to one
  // terminal.
  std::fflush(console_stream);
  std::fprintf(errors, "tarnfit: %s\n", message.c_str());
  return status;
}

}  // namespace

int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream, const std::string& directory, const StopRequest& stop) {
  // fit_to's std::invalid_argument has no handler here: the reader adds a distance and a height
  // together, so their numbers agree.
  try {
    const RunOutcome outcome = run(settings, time_source, console_stream, directory, stop.flag);
    for (const std::string& note : doubtful_fit_notes(outcome.profile, outcome.result.misfit, outcome.result.params)) {
      std::fprintf(errors, "tarnfit: note: %s\n", note.c_str());
    }
    return kExitNormal;
  } catch (const StopRun& stop_code) {
    // Does not go through report, because this line is the bare code without the program's prefix.
    std::fflush(console_stream);
    std::fprintf(errors, "%d\n", stop_code.code());
    return kExitStopCode1;
  } catch (const io::FileError& error) {
    return report(errors, console_stream, kExitFileError, error.what());
  } catch (const clock::ClockFault& fault) {
    return report(errors, console_stream, kExitFileError, fault.what());
  } catch (const RunStopped& stopped) {
    // Signal 2 (SIGINT) gives status 130.
    const int number = stop.signal_number();
    const std::string by = std::string("stopped by ") + signal_name(number);
    return report(errors, console_stream, kExitSignalBase + number,
                  stopped.listing_made()
                      ? by + ": " + io::kListingName + " is incomplete (it holds the lines made before the stop)"
                      : by + " while " + io::kInputName + " was read: no listing was made");
  } catch (const std::bad_alloc&) {
    // The input's reader names the line; this is a lack of memory later on.
    return report(errors, console_stream, kExitFileError,
                  std::string("out of memory during the fit: ") + io::kListingName +
                      " may be incomplete (it holds the lines made before)");
  }
}

}  // namespace tarnfit::driver
