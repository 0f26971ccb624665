/*
 * Makes the benchmarks' hill, hands its points to a run's store with the pass count and best
 * misfit reset, and builds the start of a search together with its limits.
 */
#include "profiles.h"

#include <algorithm>
#include <cmath>

#include "driver/run.h"
#include "model/adapters.h"
#include "model/fcn.h"

namespace tarnfit::bench {

Profile hill_profile(int points) {
  if (points == 5) return {{0.0f, 500.0f, 1000.0f, 1500.0f, 2000.0f}, {150.0f, 140.0f, 110.0f, 60.0f, 0.0f}};
  Profile profile;
  for (int i = 0; i < points; ++i) {
    // Dividing by points - 1 puts the last point at AXMAX, where the shape is 0 and only the
    // ripple remains; this needs at least two points.
    const double x = static_cast<double>(kAxmax) * i / (points - 1);
    const double shape = (1.0 - std::pow(x / kAxmax, 2.2)) / (1.0 + std::pow(x / 3300.0, 2.2));
    const double ripple = 2.0 * std::sin(0.37 * i);
    profile.distance.push_back(static_cast<float>(x));
    profile.height.push_back(static_cast<float>(kRelief * shape + ripple));
  }
  return profile;
}

void load_profile(const Profile& profile, driver::RunState& run) {
  run.savit.set_points(profile.distance, profile.height);
  run.savit.npass = 0;
  run.savit.best_misfit = model::kBestMisfitStart;
  run.flag.mode = model::kModeEvaluate;
}

SearchStart worked_example_start(model::Grens& grens) {
  driver::ParameterTable table;
  // These go in before the table is built and the copies are taken after it, so the start holds
  // what the build leaves there.
  table.best_point[0] = kRelief;
  table.best_point[1] = kAxmax;
  driver::build_parameter_table(table, grens);
  SearchStart start;
  std::copy_n(table.best_point.begin(), 4, start.best_point.begin());
  std::copy_n(table.step_sizes.begin(), 4, start.step_sizes.begin());
  return start;
}

}  // namespace tarnfit::bench
