/*
 * Runs the configured searches one after the other on a single parameter table and reports each in
 * the listing. A search works on best_point and best_value in place, so when both run, the
 * evolution strategy starts from what the random search left. Both share one cancellable objective
 * and one run clock. The third stage searches nothing: it prints the double-precision results and
 * calls fcn in report mode.
 */
#include "driver/stages.h"

#include <span>

#include "io/layouts.h"
#include "search/flat.h"

namespace tarnfit::driver {
namespace {

// Callers compute the entry from a code, so the order must stay. NORMAL RETURN stands twice
// because search status 2 leads to entry 5 and third-stage code 0 to entry 6.
constexpr std::array<std::string_view, 15> kMessages = {
    "NO FEASIBLE POINT FOUND",
    "NO FEASIBLE POINT FOUND;TIME LIMIT REACHED",
    "FEASIBLE POINT FOUND AND CAN BE USED IN NEXT CALL TO EVOL",
    "TIME LIMIT REACHED",
    "NORMAL RETURN",
    "NORMAL RETURN",
    "HESSIAN IS NOT POSITIVE DEFINITE",
    "TERMINATED BY EXCESSIVE ROUNDING ERRORS",
    "TERMINATED BECAUSE MAXFN REACHED",
    "OVERFLOW OCCURED",
    "DOUBTFUL MINIMUM",
    "MORE DOUBTFUL MINIMUM",
    "MORE DOUBTFUL MINIMUM",
    "MOST DOUBTFUL MINIMUM",
    "MODULUS OF ONE PARAMETER VERY LARGE;PROBLEM COULD NEED RESCALING",
};

void write_return_line(io::RecordWriter& listing, std::int32_t code, std::int32_t entry, float best_value,
                       StageState& state) {
  io::write_return_line(listing, code, stage_message(entry), best_value);
  state.last_code = code;
  state.last_entry = entry;
  state.last_value = best_value;
}

void write_stage_result(io::RecordWriter& listing, search::SearchCode code, std::int32_t entry,
                        const ParameterTable& table, StageState& state) {
  const auto n = static_cast<std::size_t>(table.n_params);
  write_return_line(listing, search::code_value(code), entry, state.best_value, state);
  io::write_parameter_values_line(listing, std::span(table.par_names.data(), n), std::span(table.best_point.data(), n));
}

}  // namespace

// Entries count from 1, so entry 4 reads kMessages[3]; an entry outside 1 to 15 gives an empty
// text.
std::string_view stage_message(std::int32_t entry) {
  if (entry < 1 || entry > static_cast<std::int32_t>(kMessages.size())) return {};
  return kMessages[static_cast<std::size_t>(entry - 1)];
}

void run_search_stages(const RunSettings& settings, float& time_limit, ParameterTable& table, StageState& state,
                       RunState& run, const StageIo& io) {
  state.stage3_code = 1;
  const std::int32_t n = table.n_params;
  const std::int32_t n_constraints = n;
  model::Objective plain_objective(run.savit, run.flag, io.fit);
  CancellableObjective objective(plain_objective, io.cancel);
  const clock::RunClock run_clock(io.clock, run.tcount);
  const search::UniformStream uniform(run.random.r_seed);

  if (settings.random_search) {
    search::flat(n, time_limit, state.best_value, table.best_point, state.trial_point, state.flat_store,
                 table.step_sizes, run.grens.lower_limit, run.grens.upper_limit, objective, uniform, run_clock);
    // Set without looking at what flat found; evol, if it runs, is called with this status.
    state.status = search::SearchCode::time_limit;
    write_stage_result(*io.fit.listing, state.status, 4, table, state);
    // The limit is the caller's variable, so the doubling outlasts this call: 60 becomes 120.
    time_limit = time_limit + time_limit;
  }

  if (settings.evolution_strategy) {
    const model::Constraint constraint(run.grens);
    const search::NormalStream normal(run.random.evz);
    constexpr search::EvolSettings s = kEvolStageSettings;
    search::evol(n, n_constraints, state.status, s.cycle_factor, s.check_factor, time_limit, s.min_step_abs,
                 s.min_step_rel, s.tol_abs, s.tol_rel, s.step_factor, state.best_value, table.best_point,
                 table.step_sizes, state.trial_point, objective, constraint, run_clock, normal, uniform);
    // Adding 3 moves status -2 to entry 1; status 1 lands on entry 4, the message also used after
    // the random search.
    write_stage_result(*io.fit.listing, state.status, search::code_value(state.status) + 3, table, state);
  }
}

// Needs misfit and best_point_dp filled beforehand, because run_search_stages hands its searches
// only the float values. With stage3_code at 1 the message is entry 7.
void run_third_stage(ParameterTable& table, StageState& state, RunState& run, const StageIo& io) {
  // 129 becomes 1, while 128 itself is left as it is.
  if (state.stage3_code > 128) state.stage3_code -= 128;
  state.best_value = static_cast<float>(table.misfit);
  const auto n = static_cast<std::size_t>(table.n_params);
  write_return_line(*io.fit.listing, state.stage3_code, state.stage3_code + 6, state.best_value, state);
  io::write_parameter_values_line_double(*io.fit.listing, std::span(table.par_names.data(), n),
                                         std::span(table.best_point_dp.data(), n));
  model::fcn(table.n_params, table.misfit, table.best_point_dp, model::kModeReport, io.fit, run.savit);
}

}  // namespace tarnfit::driver
