// The benchmarks' hill: RELIEF 150 and AXMAX 2000 (EXPO 2.2, SCALE 3300) with a
// ripple of about 1.5% of RELIEF, in `points` points from the centre to AXMAX.
#pragma once

#include <cmath>

#include "profiles/profile.h"

namespace tarnfit::bench {

inline Profile noisy_hill(int points) {
  Profile profile;
  profile.title = "benchmark hill";
  profile.relief = 150.0f;
  profile.axmax = 2000.0f;
  for (int i = 0; i < points; ++i) {
    const double x = 2000.0 * i / (points - 1);
    const double s = (1 - std::pow(x / 2000.0, 2.2)) / (1 + std::pow(x / 3300.0, 2.2));
    profile.distance.push_back(static_cast<float>(x));
    profile.height.push_back(static_cast<float>(150.0 * s + 2.2 * std::sin(0.37 * i)));
  }
  return profile;
}

}  // namespace tarnfit::bench
