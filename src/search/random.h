// The run's random numbers: the Lehmer generator unif, the run's one uniform
// sequence r, and normal deviates z drawn from a uniform source in pairs.
#pragma once

#include <cmath>
#include <cstdint>

namespace tarnfit::search {

inline constexpr std::int32_t kRSeedStart = 8673863;

// The carried state evz of z. state 2 means the cosine value of the current pair
// is still to be delivered; any other value starts a new pair.
struct Evz {
  std::int32_t state = 0;
  float radius = 0.0f;
  float angle = 0.0f;
};

// The random state of a run: the seed of r and the carried state of z.
struct RandomState {
  std::int32_t r_seed = kRSeedStart;
  Evz evz;
};

// One step of the multiplicative congruential generator (16807, 2^31 - 1) on
// `seed` (1..2147483646), returning seed * 2^-31 rounded to single precision.
inline float unif(std::int32_t& seed) {
  // (16807 * seed) mod (2^31 - 1) in 64-bit arithmetic equals Schrage's form.
  seed = static_cast<std::int32_t>((std::int64_t{16807} * seed) % std::int64_t{2147483647});
  return static_cast<float>(static_cast<double>(seed) * 0x1p-31);
}

// r: the next value of the run's uniform sequence; the argument is not read.
class UniformStream {
 public:
  explicit UniformStream(std::int32_t& seed) : seed_(seed) {}
  float operator()(float /*dummy*/) const { return unif(seed_); }

 private:
  std::int32_t& seed_;
};

// A normal deviate with standard deviation sigma (Box-Muller, sine value of a
// pair first, cosine value on the next call), carried in `evz`.
template <class Uniform>
float z(float sigma, Uniform&& uniform, Evz& evz) {
  if (evz.state == 2) {
    const double result = (static_cast<double>(sigma) * evz.radius) * std::cos(static_cast<double>(evz.angle));
    evz.state = 1;
    return static_cast<float>(result);
  }
  const float u1 = uniform(0.0f);
  const float log_term = static_cast<float>(-2.0 * std::log(static_cast<double>(u1)));
  evz.radius = static_cast<float>(std::sqrt(static_cast<double>(log_term)));
  const float u2 = uniform(0.0f);
  constexpr float kTwoPi = 6.2831855f;
  evz.angle = static_cast<float>(static_cast<double>(kTwoPi) * static_cast<double>(u2));
  const double result = (static_cast<double>(sigma) * evz.radius) * std::sin(static_cast<double>(evz.angle));
  evz.state = 2;
  return static_cast<float>(result);
}

// z as a routine argument of the search methods, over a run's evz.
class NormalStream {
 public:
  explicit NormalStream(Evz& evz) : evz_(evz) {}
  template <class Uniform>
  float operator()(float sigma, Uniform&& uniform) const {
    return z(sigma, uniform, evz_);
  }
  // The next deviate starts a new pair (evol's entry asks for this).
  void start_new_pair() const { evz_.state = 1; }

 private:
  Evz& evz_;
};

}  // namespace tarnfit::search
