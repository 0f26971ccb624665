// The real power of the hill model: the rounding and special cases of x^y in
// single precision.
#pragma once

namespace tarnfit::model {

// x to the power y with the rounding and special cases of the hill model.
float real_power(float x, float y);

// The power with y fixed: the case analysis on y is made once per evaluation
// instead of once per point.
class PowerOf {
 public:
  explicit PowerOf(float y);
  float operator()(float x) const;
  // Whether the power of a base > 0 is std::pow's, rounded (y not 0 and not a
  // whole number from 1 to 7).
  bool uses_pow_for_positive_bases() const { return !zero_ && whole_ == 0; }

 private:
  float y_;
  int whole_ = 0;  // 1..7 for a small whole exponent, 0 otherwise
  bool zero_ = false;
  bool is_whole_ = false;
};

}  // namespace tarnfit::model
