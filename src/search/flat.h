// The random search stage: uniform trial points in a fixed box around the start
// point, clipped into the limits [lower_limit(i), upper_limit(i)], until the time
// limit has passed.
//   objective(n, x) -> float;  uniform(d) -> float in (0, 1];  clock(d) -> float seconds.
// best_point, trial_point, flat_store, step_sizes and the limits hold at least
// n_params values.
#pragma once

#include <cstdint>
#include <span>

namespace tarnfit::search {

template <class Objective, class Uniform, class Clock>
void flat(std::int32_t n_params, float time_limit, float& best_value, std::span<float> best_point,
          std::span<float> trial_point, std::span<float> flat_store, std::span<const float> step_sizes,
          std::span<const double> lower_limit, std::span<const double> upper_limit, Objective&& objective,
          Uniform&& uniform, Clock&& clock) {
  const auto size = static_cast<std::size_t>(n_params);
  const float deadline = time_limit + clock(0.0f);
  best_value = objective(n_params, std::span<const float>(best_point.data(), size));
  for (std::size_t i = 0; i < size; ++i) flat_store[i] = best_point[i];

  do {
    for (std::size_t i = 0; i < size; ++i) {
      const float u = uniform(0.0f);
      float value = static_cast<float>(static_cast<double>(best_point[i]) +
                                       (static_cast<double>(u) - 0.5) * static_cast<double>(step_sizes[i]));
      // Each difference is rounded to single precision before its sign is tested;
      // the upper clip comes last.
      if (static_cast<float>(static_cast<double>(value) - lower_limit[i]) < 0.0f) {
        value = static_cast<float>(lower_limit[i]);
      }
      if (static_cast<float>(upper_limit[i] - static_cast<double>(value)) < 0.0f) {
        value = static_cast<float>(upper_limit[i]);
      }
      trial_point[i] = value;
    }
    const float trial_value = objective(n_params, std::span<const float>(trial_point.data(), size));
    if (!(static_cast<double>(trial_value) - static_cast<double>(best_value) > 0.0)) {
      best_value = trial_value;
      for (std::size_t i = 0; i < size; ++i) flat_store[i] = trial_point[i];
    }
  } while (static_cast<double>(clock(0.0f)) - static_cast<double>(deadline) < 0.0);

  for (std::size_t i = 0; i < size; ++i) best_point[i] = flat_store[i];
}

}  // namespace tarnfit::search
