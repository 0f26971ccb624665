/*
 * Copies a profile into the input of a batch row, has batch::fit_row fill the row, then picks the
 * residuals that belong to its result. The copy, the search and the refinement all work in the
 * caller's scratch, so one scratch serves one fit at a time.
 */
#include "python/fits.h"

#include "model/hill.h"

namespace tarnfit::python {
namespace {

// height/RELIEF − s(x) in double precision at the parameters.
void residuals_at(const Profile& profile, const model::Parameters<double>& p, std::vector<double>& residuals) {
  // Sized by the distances alone, so height must be at least as long.
  residuals.resize(profile.distance.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    residuals[i] = model::relative_residual(profile.distance[i], profile.height[i], p);
  }
}

}  // namespace

FitOutcome fit_profile(const std::string& name, const Profile& profile, const batch::RowOptions& options) {
  FitScratch scratch;
  FitOutcome outcome;
  fit_profile(name, profile, options, scratch, outcome);
  return outcome;
}

void fit_profile(const std::string& name, const Profile& profile, const batch::RowOptions& options, FitScratch& scratch,
                 FitOutcome& outcome) {
  batch::ProfileInput& input = scratch.input;
  input.name.assign(name);
  input.profile.distance.assign(profile.distance.begin(), profile.distance.end());
  input.profile.height.assign(profile.height.begin(), profile.height.end());
  input.profile.relief = profile.relief;
  input.profile.axmax = profile.axmax;
  batch::title_record(profile.title, input.profile.title);
  // A copy, as `options` is const; the scratch's workspaces replace those the caller set.
  batch::RowOptions own = options;
  own.workspace = &scratch.search;
  own.refinement_workspace = &scratch.refinement;
  batch::fit_row(input, own, outcome.row);
  const batch::ProfileResult& row = outcome.row;
  if (row.refined.ok) {
    outcome.residuals.assign(row.refined.residuals.begin(), row.refined.residuals.end());
  } else if (row.searched) {
    residuals_at(profile, model::converted<double>(row.search.params), outcome.residuals);
  } else {
    // A reused outcome would otherwise keep the residuals of the profile before.
    outcome.residuals.clear();
  }
}

}  // namespace tarnfit::python
