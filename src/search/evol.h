// The (1+1) evolution strategy with adaptive step sizes.
//
// evol(n_params, n_constraints, status, cycle_factor, check_factor, time_limit,
//      min_step_abs, min_step_rel, tol_abs, tol_rel, step_factor, best_value,
//      best_point, step_sizes, trial_point, objective, constraint, clock, normal,
//      uniform)
//
// minimises objective over the points that satisfy every constraint. Its
// arguments:
//   n_params       n, the number of parameters (>= 1)
//   n_constraints  m, the number of constraints (>= 0)
//   status         out: the return code (SearchCode)
//   cycle_factor   a cycle is n * cycle_factor trials; the step sizes are adapted
//                  at the end of every cycle
//   check_factor   the convergence test comes every 10 * check_factor cycles
//   time_limit     seconds from the entry; tested against clock at each cycle end
//   min_step_abs   no step size falls below it
//   min_step_rel   nor below min_step_rel * |best_point(k)|
//   tol_abs        convergence: the best value fell by at most tol_abs since the
//   tol_rel        last test, or by at most tol_rel * |the value at that test|
//   step_factor    the step sizes are multiplied by it when fewer than 2n trials
//                  succeeded over the last ten cycles, divided by it when more
//                  did (0 < step_factor < 1 shrinks on failure)
//   best_value     out: the objective at best_point (the constraint violation sum
//                  while no feasible point is known)
//   best_point     in: the start point; out: the best point found (n values)
//   step_sizes     in and out: the step size of each parameter (n values); a step
//                  size <= 0 is not adapted, so 0 holds its parameter still
//   trial_point    work storage of n values
//   objective(n, x)        -> float, to be minimised
//   constraint(j, n, x)    -> float, satisfied when >= 0 (j = 1..m)
//   clock(d)               -> float seconds (d is 0 and not read)
//   normal(sigma, uniform) -> float deviate with standard deviation sigma, drawing
//                             from uniform; normal.start_new_pair() makes its next
//                             deviate start a new pair (called at the entry)
//   uniform(d)             -> float in (0, 1], handed on to normal
// Preconditions: best_point, step_sizes and trial_point hold at least n values;
// the constraints index parameters 1..m of x only through the routines. The
// routines see the problem; evol sees only its arguments.
//
// Every test is evaluated as written: a comparison with a value that is not a
// number is false. Differences and the convergence test are formed in double
// precision; every stored value is single precision. Nothing is allocated.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

namespace tarnfit::search {

// The return codes of evol, with the values and messages of the listing's
// return line.
enum class SearchCode : std::int32_t {
  converged = 2,                // NORMAL RETURN
  time_limit = 1,               // TIME LIMIT REACHED: the values are the best found
  feasible_point = 0,           // FEASIBLE POINT FOUND AND CAN BE USED IN NEXT CALL TO EVOL
  no_feasible_time_limit = -1,  // NO FEASIBLE POINT FOUND;TIME LIMIT REACHED
  no_feasible_converged = -2,   // NO FEASIBLE POINT FOUND
};

// The code's value, as the return line shows it.
constexpr std::int32_t code_value(SearchCode code) { return static_cast<std::int32_t>(code); }

// The settings of one evol call that are not its problem or its points.
struct EvolSettings {
  std::int32_t cycle_factor = 1;
  std::int32_t check_factor = 5;
  float min_step_abs = 0.0f;
  float min_step_rel = 0.0f;
  float tol_abs = 0.0f;
  float tol_rel = 0.0f;
  float step_factor = 0.0f;
};

namespace detail {

// Sum of -constraint(j) over the constraints that are not >= 0, in single precision.
template <class Constraint>
float violation_sum(std::int32_t m, std::int32_t n, std::span<const float> x, Constraint& constraint) {
  float sum = 0.0f;
  for (std::int32_t j = 1; j <= m; ++j) {
    const float value = constraint(j, n, x);
    if (!(value >= 0.0f)) sum = sum - value;
  }
  return sum;
}

}  // namespace detail

template <class Objective, class Constraint, class Clock, class Normal, class Uniform>
void evol(std::int32_t n_params, std::int32_t n_constraints, SearchCode& status, std::int32_t cycle_factor,
          std::int32_t check_factor, float time_limit, float min_step_abs, float min_step_rel, float tol_abs,
          float tol_rel, float step_factor, float& best_value, std::span<float> best_point, std::span<float> step_sizes,
          std::span<float> trial_point, Objective&& objective, Constraint&& constraint, Clock&& clock, Normal&& normal,
          Uniform&& uniform) {
  const std::int32_t n = n_params;
  const std::int32_t m = n_constraints;
  const auto size = static_cast<std::size_t>(n);
  const std::span<const float> best{best_point.data(), size};
  const std::span<const float> trial{trial_point.data(), size};

  // Entry.
  const float deadline = time_limit + clock(0.0f);
  normal.start_new_pair();
  bool feasible_start = true;
  if (m > 0) {
    status = SearchCode::no_feasible_time_limit;
    best_value = detail::violation_sum(m, n, best, constraint);
    feasible_start = !(best_value > 0.0f);
  }
  if (feasible_start) {
    status = SearchCode::time_limit;
    best_value = objective(n, best);
  }
  std::array<std::int32_t, 10> history{};
  for (std::int32_t i = 1; i <= 10; ++i) history[static_cast<std::size_t>(i - 1)] = (n * i) / 5;
  std::int32_t successes = 2 * n;
  std::int32_t trials = 0;
  std::int32_t cycles = 0;
  float reference_value = best_value;

  for (;;) {
    // Mutation: every parameter in every trial.
    for (std::size_t k = 0; k < size; ++k) trial_point[k] = best_point[k] + normal(step_sizes[k], uniform);

    // Evaluation.
    bool evaluated = true;
    float trial_value = 0.0f;
    // Until a feasible point is known the status is no_feasible_time_limit, after
    // it time_limit.
    if (status == SearchCode::no_feasible_time_limit) {
      trial_value = detail::violation_sum(m, n, trial, constraint);
      if (trial_value <= 0.0f) {
        for (std::size_t k = 0; k < size; ++k) best_point[k] = trial_point[k];
        best_value = objective(n, best);
        status = SearchCode::feasible_point;
        return;
      }
    } else {
      for (std::int32_t j = 1; j <= m; ++j) {
        if (constraint(j, n, trial) < 0.0f) {
          evaluated = false;
          break;
        }
      }
      if (evaluated) trial_value = objective(n, trial);
    }

    // Selection: an equal value counts as a success.
    if (evaluated && !(static_cast<double>(trial_value) - static_cast<double>(best_value) > 0.0)) {
      ++successes;
      best_value = trial_value;
      for (std::size_t k = 0; k < size; ++k) best_point[k] = trial_point[k];
    }

    ++trials;
    if (trials < n * cycle_factor) continue;

    // Cycle end: step-size adaptation from the successes of the last ten cycles.
    const std::int32_t d = successes - history[0] - n - n;
    const std::int32_t step_exponent = d < 0 ? 1 : (d == 0 ? 0 : -1);
    const double factor = step_exponent == 1   ? static_cast<double>(step_factor)
                          : step_exponent == 0 ? 1.0
                                               : 1.0 / static_cast<double>(step_factor);
    for (std::size_t k = 0; k < size; ++k) {
      if (step_sizes[k] <= 0.0f) continue;
      const float a = min_step_rel * std::fabs(best_point[k]);
      const float b = static_cast<float>(factor * static_cast<double>(step_sizes[k]));
      const float c = a < b ? b : a;
      step_sizes[k] = c < min_step_abs ? min_step_abs : c;
    }
    for (std::size_t i = 0; i + 1 < history.size(); ++i) history[i] = history[i + 1];
    history[9] = successes;
    trials = 0;
    ++cycles;

    // Convergence test every 10 * check_factor cycles.
    if (cycles >= 10 * check_factor) {
      const double delta = static_cast<double>(reference_value) - static_cast<double>(best_value);
      const bool converged =
          delta - static_cast<double>(tol_abs) <= 0.0 ||
          !(delta / static_cast<double>(tol_rel) - std::fabs(static_cast<double>(reference_value)) > 0.0);
      if (converged) {
        status = status == SearchCode::time_limit ? SearchCode::converged : SearchCode::no_feasible_converged;
        return;
      }
      cycles = 0;
      reference_value = best_value;
    }

    // Time test.
    if (static_cast<double>(clock(0.0f)) - static_cast<double>(deadline) >= 0.0) return;
  }
}

}  // namespace tarnfit::search
