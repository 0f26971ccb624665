// The misfit sum of a plain evaluation, formed faster than point by point but
// with the same result bits.
//
// The model's steps for one point are two real powers, three single-precision
// quotients, the shape value and a term of the double sum. Of these, u =
// distance / AXMAX, the logarithms of the distances and h = height / RELIEF do
// not change while RELIEF and AXMAX are held, so they are kept from one call to
// the next; the powers of positive bases are decided by fast::PositivePower
// with the model's own power as the fallback; and the work runs in passes over
// all points, so that the points overlap in the processor instead of each
// waiting for the last.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/power.h"

namespace tarnfit::model {

class FastFit {
 public:
  // Makes the kept values agree with the profile and with RELIEF and AXMAX:
  // nothing to do when neither has changed since the last call, else remade in
  // place. Storage grows only for a profile with more points than any before.
  void prepare(std::span<const float> distance, std::span<const float> height, float relief, float axmax);

  // The profile has changed: the next prepare() remakes the kept values. The
  // profile store calls it whenever it takes new points.
  void invalidate() { valid_ = false; }

  // Whether sum() gives the model's sum for these parameters: EXPO such that
  // positive bases go through std::pow and within the error bound, SCALE a
  // positive normal number.
  static bool applies(const PowerOf& power, float expo, float scale);

  // The sum over the prepared points of (h - s)^2, in the model's order and
  // rounding. `power` is the model's power for EXPO, the fallback.
  double sum(float expo, float scale, const PowerOf& power);

 private:
  struct Point {
    double log2_x = 0.0;      // of the distance, when it is positive
    double inverse_x = 0.0;   // 1 / distance
    float h = 0.0f;           // height / RELIEF, the normalised height
    bool positive_x = false;  // distance > 0 and finite
  };

  bool valid_ = false;
  std::vector<float> distance_;
  std::uint32_t relief_bits_ = 0;
  std::uint32_t axmax_bits_ = 0;
  std::vector<Point> points_;
  // One entry per power: entries 0..n-1 for the bases u = distance / AXMAX, kept
  // with the profile; entries n..2n-1 for v = distance / SCALE, formed by sum().
  std::vector<float> base_;        // the base, rounded as the model rounds it
  std::vector<double> log2_base_;  // its logarithm, or not a number where the fast power does not apply
  std::vector<float> power_;       // work storage of sum()
};

}  // namespace tarnfit::model
