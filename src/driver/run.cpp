#include "driver/run.h"

#include "driver/fit.h"
#include "driver/run_control.h"
#include "io/console.h"
#include "io/errors.h"
#include "io/input_file.h"
#include "io/layouts.h"
#include "io/listing_file.h"
#include "model/parameters.h"

namespace tarnfit::driver {
namespace {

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
    table.par_names[i].resize(static_cast<std::size_t>(io::kNameLength), ' ');
  }
  table.best_point[2] = 2.0f;
  table.best_point[3] = axmax;
  table.step_sizes[0] = 0.0f;
  table.step_sizes[1] = 0.0f;
  table.step_sizes[2] = 2.0f;
  table.step_sizes[3] = static_cast<float>(0.5 * axmax_dp);
  grens.lower_limit[0] = grens.upper_limit[0] = static_cast<double>(relief);
  grens.lower_limit[1] = grens.upper_limit[1] = axmax_dp;
  grens.lower_limit[2] = 0.1;
  grens.upper_limit[2] = 10.0;
  grens.lower_limit[3] = axmax_dp / 100.0;
  grens.upper_limit[3] = axmax_dp * 100.0;
  for (std::size_t i = 0; i < 4; ++i) table.start_point_dp[i] = static_cast<double>(table.best_point[i]);
}

void run(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* console_stream,
         const std::string& directory) {
  // The whole input is read before the listing is created, so an input error
  // leaves no listing behind.
  const Profile profile = read_inp_file(path_in(directory, io::kInputName), io::kInputName);
  io::ListingFile listing(path_in(directory, io::kListingName), io::kListingName);
  io::Console console(console_stream);
  fit_to(profile, settings, time_source, listing, console);
  console.finish();
  listing.close();
}

int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream, const std::string& directory) {
  try {
    run(settings, time_source, console_stream, directory);
    return kExitNormal;
  } catch (const StopRun& stop) {
    std::fflush(console_stream);
    std::fprintf(errors, "%d\n", stop.code());
    return kExitStopCode1;
  } catch (const io::FileError& error) {
    std::fflush(console_stream);
    std::fprintf(errors, "tarnfit: %s\n", error.what());
    return kExitFileError;
  }
}

}  // namespace tarnfit::driver
