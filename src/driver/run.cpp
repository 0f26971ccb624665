#include "driver/run.h"

#include <span>

#include "clock/fpenv.h"
#include "io/errors.h"
#include "io/files.h"
#include "io/layouts.h"
#include "model/adapters.h"
#include "model/fcn.h"
#include "search/random.h"

namespace tarnfit::driver {
namespace {


void write_parameter_table(io::RecordWriter& listing, const ParameterTable& table) {
  io::write_parameter_count_line(listing, table.n_params);
  for (std::int32_t i = 1; i <= table.n_params; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    io::write_parameter_table_row(listing, i, table.par_names[k], table.best_point[k], table.step_sizes[k],
                                  model::grens.lower_limit[k], model::grens.upper_limit[k]);
  }
  io::write_calculations_started_line(listing);
}

}  // namespace

void build_parameter_table(ParameterTable& table) {
  const float relief = table.best_point[0];
  const float axmax = table.best_point[1];
  const double axmax_dp = static_cast<double>(axmax);
  table.n_params = 4;
  table.par_names[0] = "RELIEF  ";
  table.par_names[1] = "AXMAX   ";
  table.par_names[2] = "EXPO    ";
  table.par_names[3] = "SCALE   ";
  table.best_point[2] = 2.0f;
  table.best_point[3] = axmax;
  table.step_sizes[0] = 0.0f;
  table.step_sizes[1] = 0.0f;
  table.step_sizes[2] = 2.0f;
  table.step_sizes[3] = static_cast<float>(0.5 * axmax_dp);
  auto& grens = model::grens;
  grens.lower_limit[0] = grens.upper_limit[0] = static_cast<double>(relief);
  grens.lower_limit[1] = grens.upper_limit[1] = axmax_dp;
  grens.lower_limit[2] = 0.1;
  grens.upper_limit[2] = 10.0;
  grens.lower_limit[3] = axmax_dp / 100.0;
  grens.upper_limit[3] = axmax_dp * 100.0;
  for (std::size_t i = 0; i < 4; ++i) table.start_point_dp[i] = static_cast<double>(table.best_point[i]);
}

void reset_shared_state() {
  model::reset_grens();
  model::reset_savit();
  model::reset_flag();
  search::reset_evz();
  search::reset_r_seed();
  clock::reset_tcount();
}

void run(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* console_stream) {
  clock::set_up_floating_point();
  io::InputFile input(io::kInputName);
  io::ListingFile listing(io::kListingName);
  io::Console console(console_stream);
  model::flag.mode = model::kModeFirstCall;
  clock::tcount.ncall = 0;

  float time_limit = settings.time_limit;
  ParameterTable table;
  const std::string title = input.read_title();
  if (time_limit < 60.0f) time_limit = 60.0f;
  const std::int32_t skip_code = 100 * settings.flat_switch + 10 * settings.evol_switch + settings.stage3_switch;
  io::write_run_header(listing, title, time_limit, skip_code);

  table.best_point[0] = input.read_value("RELIEF start value");
  table.best_point[1] = input.read_value("AXMAX start value");
  build_parameter_table(table);

  const StageIo io{model::FitIo{&input, &listing, &console}, clock::ClockIo{&time_source, &listing, &console}};
  model::fcn(table.n_params, table.misfit, table.start_point_dp, model::flag.mode, io.fit);
  model::flag.mode = model::kModeEvaluate;
  // Nothing more is written until the search ends: the console lines are shown
  // and the listing lines are on disk while it runs.
  console.flush();
  write_parameter_table(listing, table);
  listing.flush();

  StageState state;
  run_search_stages(settings, time_limit, table, state, io);
  for (std::size_t i = 0; i < static_cast<std::size_t>(table.n_params); ++i) {
    table.best_point_dp[i] = static_cast<double>(table.best_point[i]);
  }
  if (settings.flat_switch > 0 || settings.evol_switch > 0) {
    model::fcn(table.n_params, table.misfit, table.best_point_dp, model::kModeReport, io.fit);
  }
  if (settings.stage3_switch != 0) run_third_stage(table, state, io);

  console.finish();
  listing.close();
}

int run_program(const RunSettings& settings, clock::LocalTimeSource& time_source, std::FILE* errors,
                std::FILE* console_stream) {
  try {
    run(settings, time_source, console_stream);
    return kExitNormal;
  } catch (const io::StopRun& stop) {
    std::fflush(console_stream);
    std::fprintf(errors, "%d\n", stop.code());
    return kExitStopCode1;
  } catch (const io::FileError& error) {
    std::fflush(console_stream);
    std::fprintf(errors, "tarnfit: %s\n", error.what());
    return kExitFileError;
  } catch (const clock::ClockFault& fault) {
    std::fflush(console_stream);
    std::fprintf(errors, "tarnfit: %s\n", fault.what());
    return kExitFileError;
  }
}

}  // namespace tarnfit::driver
