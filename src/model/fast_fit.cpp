#include "model/fast_fit.h"

#include <bit>
#include <cmath>
#include <limits>

#include "model/fast_power.h"

namespace tarnfit::model {

void FastFit::prepare(std::span<const float> distance, std::span<const float> height, float relief, float axmax) {
  if (valid_ && std::bit_cast<std::uint32_t>(relief) == relief_bits_ &&
      std::bit_cast<std::uint32_t>(axmax) == axmax_bits_) {
    return;
  }
  const std::size_t n = distance.size();
  distance_.assign(distance.begin(), distance.end());
  relief_bits_ = std::bit_cast<std::uint32_t>(relief);
  axmax_bits_ = std::bit_cast<std::uint32_t>(axmax);
  valid_ = true;
  points_.resize(n);
  base_.resize(2 * n);
  log2_base_.resize(2 * n);
  power_.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    Point& point = points_[i];
    const float x = distance[i];
    const float u = x / axmax;
    point.h = height[i] / relief;
    point.positive_x = x > 0.0f && std::isfinite(x);
    point.log2_x = point.positive_x ? std::log2(static_cast<double>(x)) : 0.0;
    point.inverse_x = point.positive_x ? 1.0 / static_cast<double>(x) : 0.0;
    base_[i] = u;
    log2_base_[i] =
        u > 0.0f && std::isfinite(u) ? std::log2(static_cast<double>(u)) : std::numeric_limits<double>::quiet_NaN();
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
  const double scale_dp = static_cast<double>(scale);
  const double log2_scale = std::log2(scale_dp);

  // Pass 1: the bases v and their logarithms; not a number where the fast power
  // does not apply (a distance that is not positive, or v not normal).
  for (std::size_t i = 0; i < n; ++i) {
    const Point& point = points_[i];
    const float x = distance_[i];
    const float v = x / scale;
    base_[n + i] = v;
    // log2 v = log2 x - log2 SCALE + log2(1 + d), where d = (v SCALE - x) / x is
    // the rounding error of the quotient v (|d| <= 2^-24 for a normal v; v SCALE
    // and the difference are exact in double precision); log2(1 + d) to d^2 is
    // within 2^-72.
    const double d = (static_cast<double>(v) * scale_dp - static_cast<double>(x)) * point.inverse_x;
    const double log2_v = (point.log2_x - log2_scale) + d * (kLog2e - d * (0.5 * kLog2e));
    log2_base_[n + i] = point.positive_x && v >= kMinNormal && v <= kMaxFinite ? log2_v : kNotANumber;
  }

  // Pass 2: the powers where they are decided; pass 3: the model's own power
  // where they are not.
  if (fast::decided_powers(static_cast<double>(expo), log2_base_, power_) > 0) {
    for (std::size_t j = 0; j < 2 * n; ++j) {
      if (std::isnan(power_[j])) power_[j] = power(base_[j]);
    }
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
