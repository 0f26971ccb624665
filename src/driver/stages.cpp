#include "driver/stages.h"

#include <span>

#include "io/layouts.h"
#include "search/evol.h"
#include "search/flat.h"
#include "search/random.h"

namespace tarnfit::driver {
namespace {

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

// Settings of the evolution strategy stage.
constexpr std::int32_t kCycleFactor = 1;
constexpr std::int32_t kCheckFactor = 5;
constexpr float kMinStepAbs = 0.00001f;
constexpr float kMinStepRel = 0.00001f;
constexpr float kTolAbs = 0.01f;
constexpr float kTolRel = 0.0001f;
constexpr float kStepFactor = 0.85f;

void write_stage_result(io::RecordWriter& listing, std::int32_t code, std::int32_t entry, const ParameterTable& table,
                        float best_value) {
  const auto n = static_cast<std::size_t>(table.n_params);
  io::write_return_line(listing, code, stage_message(entry), best_value);
  io::write_parameter_values_line(listing, std::span(table.par_names.data(), n), std::span(table.best_point.data(), n));
}

}  // namespace

std::string_view stage_message(std::int32_t entry) {
  if (entry < 1 || entry > static_cast<std::int32_t>(kMessages.size())) return {};
  return kMessages[static_cast<std::size_t>(entry - 1)];
}

void run_search_stages(const RunSettings& settings, float& time_limit, ParameterTable& table, StageState& state,
                       const StageIo& io) {
  state.stage3_code = 1;
  const std::int32_t n = table.n_params;
  const std::int32_t n_constraints = n;
  model::Objective objective(io.fit);
  const clock::RunClock run_clock(io.clock);
  auto uniform = [](float dummy) { return search::r(dummy); };

  if (settings.flat_switch > 0) {
    search::flat(n, time_limit, state.best_value, table.best_point, state.trial_point, state.flat_store,
                 table.step_sizes, objective, uniform, run_clock);
    state.status = 1;
    write_stage_result(*io.fit.listing, state.status, 4, table, state.best_value);
    time_limit = time_limit + time_limit;
  }

  if (settings.evol_switch > 0) {
    auto constraint = [](std::int32_t j, std::int32_t count, std::span<const float> x) {
      return model::g(j, count, x);
    };
    auto normal = [](float sigma, auto& source) { return search::z(sigma, source); };
    search::evol(n, n_constraints, state.status, kCycleFactor, kCheckFactor, time_limit, kMinStepAbs, kMinStepRel,
                 kTolAbs, kTolRel, kStepFactor, state.best_value, table.best_point, table.step_sizes,
                 state.trial_point, objective, constraint, run_clock, normal, uniform);
    write_stage_result(*io.fit.listing, state.status, state.status + 3, table, state.best_value);
  }
}

void run_third_stage(ParameterTable& table, StageState& state, const StageIo& io) {
  if (state.stage3_code > 128) state.stage3_code -= 128;
  state.best_value = static_cast<float>(table.misfit);
  const auto n = static_cast<std::size_t>(table.n_params);
  io::write_return_line(*io.fit.listing, state.stage3_code, stage_message(state.stage3_code + 6), state.best_value);
  io::write_parameter_values_line_double(*io.fit.listing, std::span(table.par_names.data(), n),
                                         std::span(table.best_point_dp.data(), n));
  model::fcn(table.n_params, table.misfit, table.best_point_dp, model::kModeReport, io.fit);
}

}  // namespace tarnfit::driver
