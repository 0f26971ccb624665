// The (1+1) evolution strategy with adaptive step sizes.
//
// evol sees its problem only through the five routines passed to it:
//   objective(n, x)     -> float, to be minimised
//   constraint(j, n, x) -> float, satisfied when >= 0 (j = 1..m)
//   clock(d)            -> float seconds (d is 0 and not read)
//   normal(sigma, uniform) -> float deviate with standard deviation sigma
//   uniform(d)          -> float in (0, 1], handed on to normal
// Every test is evaluated as written: a comparison with a value that is not a
// number is false. Differences and the convergence test are formed in double
// precision; every stored value is single precision.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "search/random.h"

namespace tarnfit::search {

// Return codes of evol.
inline constexpr std::int32_t kEvolConverged = 2;
inline constexpr std::int32_t kEvolTimeLimit = 1;
inline constexpr std::int32_t kEvolFeasiblePoint = 0;
inline constexpr std::int32_t kEvolNoFeasibleTimeLimit = -1;
inline constexpr std::int32_t kEvolNoFeasibleConverged = -2;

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
void evol(std::int32_t n_params, std::int32_t n_constraints, std::int32_t& status, std::int32_t cycle_factor,
          std::int32_t check_factor, float time_limit, float min_step_abs, float min_step_rel, float tol_abs,
          float tol_rel, float step_factor, float& best_value, std::span<float> best_point,
          std::span<float> step_sizes, std::span<float> trial_point, Objective&& objective,
          Constraint&& constraint, Clock&& clock, Normal&& normal, Uniform&& uniform) {
  const std::int32_t n = n_params;
  const std::int32_t m = n_constraints;
  const auto size = static_cast<std::size_t>(n);
  const std::span<const float> best{best_point.data(), size};
  const std::span<const float> trial{trial_point.data(), size};

  // Entry.
  const float deadline = time_limit + clock(0.0f);
  evz.state = 1;
  bool feasible_start = true;
  if (m > 0) {
    status = -1;
    best_value = detail::violation_sum(m, n, best, constraint);
    feasible_start = !(best_value > 0.0f);
  }
  if (feasible_start) {
    status = 1;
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
    if (status <= 0) {
      trial_value = detail::violation_sum(m, n, trial, constraint);
      if (trial_value <= 0.0f) {
        for (std::size_t k = 0; k < size; ++k) best_point[k] = trial_point[k];
        best_value = objective(n, best);
        status = 0;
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
    const double factor = step_exponent == 1    ? static_cast<double>(step_factor)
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
        status = status >= 0 ? kEvolConverged : kEvolNoFeasibleConverged;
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
