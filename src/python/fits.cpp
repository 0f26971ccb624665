#include "python/fits.h"

#include "model/hill.h"

namespace tarnfit::python {
namespace {

// height/RELIEF − s(x) in double precision at the parameters.
std::vector<double> residuals_at(const Profile& profile, const model::Parameters<double>& p) {
  std::vector<double> residuals(profile.distance.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    residuals[i] = model::relative_residual(profile.distance[i], profile.height[i], p);
  }
  return residuals;
}

}  // namespace

FitOutcome fit_profile(const std::string& name, const Profile& profile, const batch::RowOptions& options) {
  batch::ProfileInput input;
  input.name = name;
  input.profile = profile;
  input.profile.title = batch::title_record(profile.title);
  FitOutcome outcome;
  outcome.row = batch::fit_row(input, options);
  const batch::ProfileResult& row = outcome.row;
  if (row.refined.ok) {
    outcome.residuals = row.refined.residuals;
  } else if (row.searched) {
    outcome.residuals = residuals_at(profile, model::converted<double>(row.search.params));
  }
  return outcome;
}

}  // namespace tarnfit::python
