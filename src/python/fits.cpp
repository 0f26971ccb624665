#include "python/fits.h"

#include <cmath>

namespace tarnfit::python {
namespace {

// height/RELIEF − s(x) in double precision at the parameters (RELIEF, AXMAX,
// EXPO, SCALE).
std::vector<double> residuals_at(const Profile& profile, const std::array<double, 4>& p) {
  std::vector<double> residuals(profile.distance.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const double x = profile.distance[i];
    const double shape = (1.0 - std::pow(x / p[1], p[2])) / (1.0 + std::pow(x / p[3], p[2]));
    residuals[i] = profile.height[i] / p[0] - shape;
  }
  return residuals;
}

}  // namespace

FitOutcome fit_profile(const Profile& profile, const FitRequest& request, const std::atomic<bool>* cancel) {
  FitOptions options;
  options.cancel = cancel;
  FitOutcome outcome;
  outcome.search = fit(profile, options);
  const auto& found = outcome.search.params;
  if (request.refine) {
    outcome.refined = refine::refine(profile.distance, profile.height, profile.relief, profile.axmax, found[2],
                                     found[3], request.refine_options);
    if (outcome.refined->ok) {
      outcome.residuals = outcome.refined->residuals;
      return outcome;
    }
  }
  outcome.residuals = residuals_at(profile, {found[0], found[1], found[2], found[3]});
  return outcome;
}

}  // namespace tarnfit::python
