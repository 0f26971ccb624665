/*
 * Converts between the search methods' single precision and the double precision of fcn and the
 * limits.
 */
#include "model/adapters.h"

namespace tarnfit::model {

float Objective::operator()(std::int32_t n, std::span<const float> x) {
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    vector_[k] = static_cast<double>(x[k]);
  }
  fcn(n, value_, vector_, flag_.mode, io_, savit_);
  // A mode set by the flag's owner serves one call.
  flag_.mode = kModeEvaluate;
  return static_cast<float>(value_);
}

float g(std::int32_t j, std::int32_t /*n*/, std::span<const float> x, const Grens& grens) {
  const auto k = static_cast<std::size_t>(j - 1);
  const double xj = static_cast<double>(x[k]);
  const float a = static_cast<float>(grens.upper_limit[k] - xj);
  const float b = static_cast<float>(xj - grens.lower_limit[k]);
  // With limits 2 and 10, x 3 gives a 7, b 1, result 1.
  return a > b ? b : a;
}

}  // namespace tarnfit::model
