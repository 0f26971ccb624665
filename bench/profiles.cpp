#include "profiles.h"

#include <cmath>

#include "model/adapters.h"
#include "model/fcn.h"

namespace tarnfit::bench {

Profile hill_profile(int points) {
  if (points == 5) return {{0.0f, 500.0f, 1000.0f, 1500.0f, 2000.0f}, {150.0f, 140.0f, 110.0f, 60.0f, 0.0f}};
  Profile profile;
  for (int i = 0; i < points; ++i) {
    const double x = static_cast<double>(kAxmax) * i / (points - 1);
    const double shape = (1.0 - std::pow(x / kAxmax, 2.2)) / (1.0 + std::pow(x / 3300.0, 2.2));
    const double ripple = 2.0 * std::sin(0.37 * i);
    profile.distance.push_back(static_cast<float>(x));
    profile.height.push_back(static_cast<float>(kRelief * shape + ripple));
  }
  return profile;
}

void load_profile(const Profile& profile) {
  model::reset_savit();
  model::savit.distance = profile.distance;
  model::savit.height = profile.height;
  model::savit.npoints = static_cast<std::int32_t>(profile.distance.size());
  model::savit.best_misfit = model::kBestMisfitStart;
  model::flag.mode = model::kModeEvaluate;
}

SearchStart worked_example_start() {
  auto& grens = model::grens;
  grens = model::Grens{};
  grens.lower_limit[0] = grens.upper_limit[0] = kRelief;
  grens.lower_limit[1] = grens.upper_limit[1] = kAxmax;
  grens.lower_limit[2] = 0.1;
  grens.upper_limit[2] = 10.0;
  grens.lower_limit[3] = static_cast<double>(kAxmax) / 100.0;
  grens.upper_limit[3] = static_cast<double>(kAxmax) * 100.0;
  return {{kRelief, kAxmax, 2.0f, kAxmax}, {0.0f, 0.0f, 2.0f, static_cast<float>(0.5 * kAxmax)}};
}

}  // namespace tarnfit::bench
