// The search stage sequence: the random search stage and the evolution strategy
// stage with their return and parameter values lines, and the third stage that
// only reports.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "driver/run_state.h"
#include "errors/error.h"
#include "model/adapters.h"
#include "search/evol.h"

namespace tarnfit::driver {

using model::kMaxParams;

// Which stages run and their time limit. The program's own settings are
// kBuiltInSettings (the evolution strategy alone, 60 seconds); tests run the
// sequence with others. The listing's run header shows the stages as its SKIP
// code, 100 × random_search + 10 × evolution_strategy + third_stage.
struct RunSettings {
  bool random_search = false;      // the random search stage flat, with time_limit
  bool evolution_strategy = true;  // the evolution strategy evol, with twice time_limit after flat
  bool third_stage = false;        // the third stage: a return line with code 1 and the final report again
  // Seconds a search stage may run. A limit below 60 is raised to 60, the limit
  // that the run header shows and the search keeps.
  float time_limit = 60.0f;
};
inline constexpr RunSettings kBuiltInSettings{};

// The driver's parameter table and the values its stages work on in place.
struct ParameterTable {
  std::int32_t n_params = 0;
  std::array<std::string, kMaxParams> par_names{};
  std::array<float, kMaxParams> best_point{};
  std::array<float, kMaxParams> step_sizes{};
  std::array<double, kMaxParams> start_point_dp{};
  std::array<double, kMaxParams> best_point_dp{};
  double misfit = 0.0;
};

// Message of each return code: status -2..2 at entries 1..5, the third stage's
// codes 0..9 at entries 6..15.
std::string_view stage_message(std::int32_t entry);

// The settings of the evolution strategy stage.
inline constexpr search::EvolSettings kEvolStageSettings{
    .cycle_factor = 1,
    .check_factor = 5,
    .min_step_abs = 0.00001f,
    .min_step_rel = 0.00001f,
    .tol_abs = 0.01f,
    .tol_rel = 0.0001f,
    .step_factor = 0.85f,
};

// What the stages need from the run: the records' writers, the clock and the
// caller's cancel flag (null: none).
struct StageIo {
  model::FitIo fit;
  clock::ClockIo clock;
  const std::atomic<bool>* cancel = nullptr;
};

// The objective adapter with the caller's cancel flag: throws FitCancelled at
// the first evaluation after the flag is set.
class CancellableObjective {
 public:
  CancellableObjective(model::Objective& objective, const std::atomic<bool>* cancel)
      : objective_(objective), cancel_(cancel) {}
  float operator()(std::int32_t n, std::span<const float> x) {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) throw FitCancelled();
    return objective_(n, x);
  }

 private:
  model::Objective& objective_;
  const std::atomic<bool>* cancel_;
};

// State of the sequence kept from the search stages to the third stage, and the
// last return line written.
struct StageState {
  float best_value = 0.0f;
  search::SearchCode status = search::SearchCode::feasible_point;
  std::int32_t last_code = 0;   // as the return line shows it
  std::int32_t last_entry = 0;  // of stage_message
  float last_value = 0.0f;
  std::int32_t stage3_code = 1;
  std::array<float, kMaxParams> trial_point{};
  std::array<float, kMaxParams> flat_store{};
};

// The random search stage (settings.random_search) and the evolution strategy stage
// (settings.evolution_strategy), each followed by its return line and parameter values
// line. time_limit is doubled after a random search stage.
void run_search_stages(const RunSettings& settings, float& time_limit, ParameterTable& table, StageState& state,
                       RunState& run, const StageIo& io);

// The third stage: a return line with the code 1, the parameter values in double
// form, and a further final report of fcn.
void run_third_stage(ParameterTable& table, StageState& state, RunState& run, const StageIo& io);

}  // namespace tarnfit::driver
