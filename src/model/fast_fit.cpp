#include "model/fast_fit.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "model/fast_power.h"

namespace tarnfit::model {

void FastFit::prepare(std::span<const float> distance, std::span<const float> height, float relief, float axmax) {
  const std::size_t n = distance.size();
  const std::size_t bytes = n * sizeof(float);
  if (n == distance_.size() && std::bit_cast<std::uint32_t>(relief) == relief_bits_ &&
      std::bit_cast<std::uint32_t>(axmax) == axmax_bits_ && std::memcmp(distance.data(), distance_.data(), bytes) == 0 &&
      std::memcmp(height.data(), height_.data(), bytes) == 0) {
    return;
  }
  distance_.assign(distance.begin(), distance.end());
  height_.assign(height.begin(), height.end());
  relief_bits_ = std::bit_cast<std::uint32_t>(relief);
  axmax_bits_ = std::bit_cast<std::uint32_t>(axmax);
  points_.resize(n);
  exponent_.resize(2 * n);
  base_.resize(2 * n);
  power_.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    Point& point = points_[i];
    const float x = distance[i];
    point.u = x / axmax;
    point.h = height[i] / relief;
    point.positive_x = x > 0.0f && std::isfinite(x);
    point.positive_u = point.u > 0.0f && std::isfinite(point.u);
    point.log2_x = point.positive_x ? std::log2(static_cast<double>(x)) : 0.0;
    point.inverse_x = point.positive_x ? 1.0 / static_cast<double>(x) : 0.0;
    point.log2_u = point.positive_u ? std::log2(static_cast<double>(point.u)) : 0.0;
  }
}

bool FastFit::applies(const PowerOf& power, float expo, float scale) {
  return power.uses_pow_for_positive_bases() && fast::exponent_in_bound(expo) &&
         scale >= std::numeric_limits<float>::min() && scale <= std::numeric_limits<float>::max();
}

double FastFit::sum(float expo, float scale, const PowerOf& power) {
  constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
  constexpr double kLog2e = 0x1.71547652b82fep0;
  constexpr float kMinNormal = std::numeric_limits<float>::min();
  constexpr float kMaxFinite = std::numeric_limits<float>::max();
  const std::size_t n = points_.size();
  const double y = static_cast<double>(expo);
  const double scale_dp = static_cast<double>(scale);
  const double log2_scale = std::log2(scale_dp);

  // Pass 1: the bases and EXPO times their logarithms; not a number where the
  // fast power does not apply (a base that is not positive, or v not normal).
  for (std::size_t i = 0; i < n; ++i) {
    const Point& point = points_[i];
    const float x = distance_[i];
    const float v = x / scale;
    base_[i] = point.u;
    base_[n + i] = v;
    exponent_[i] = point.positive_u ? y * point.log2_u : kNotANumber;
    // log2 v = log2 x - log2 SCALE + log2(1 + d), where d = (v SCALE - x) / x is
    // the rounding error of the quotient v (|d| <= 2^-24 for a normal v; v SCALE
    // and the difference are exact in double precision); log2(1 + d) to d^2 is
    // within 2^-72.
    const double d = (static_cast<double>(v) * scale_dp - static_cast<double>(x)) * point.inverse_x;
    const double log2_v = (point.log2_x - log2_scale) + d * (kLog2e - d * (0.5 * kLog2e));
    exponent_[n + i] = point.positive_x && v >= kMinNormal && v <= kMaxFinite ? y * log2_v : kNotANumber;
  }

  // Pass 2: the powers, not a number where they are not decided.
  const auto& table = fast::exp2_table();
  for (std::size_t j = 0; j < 2 * n; ++j) {
    power_[j] = fast::decided_power(exponent_[j], table);
  }

  // Pass 3: the model's own power where the fast one did not decide.
  for (std::size_t j = 0; j < 2 * n; ++j) {
    if (std::isnan(power_[j])) power_[j] = power(base_[j]);
  }

  // Pass 4: the shape values and the sum, in the order of the points.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(power_[i]);
    const double b = static_cast<double>(power_[n + i]);
    const float s = static_cast<float>((1.0 - a) / (1.0 + b));
    const double difference = static_cast<double>(points_[i].h) - static_cast<double>(s);
    sum = sum + difference * difference;
  }
  return sum;
}

}  // namespace tarnfit::model
