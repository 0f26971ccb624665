// One profile's fit as the Python module gives it: tarnfit-batch's row of the
// profile (the search exactly as tarnfit makes it, the refinement, the flags)
// and the residuals. Knows nothing of Python.
#pragma once

#include <string>
#include <vector>

#include "batch/row.h"

namespace tarnfit::python {

struct FitOutcome {
  batch::ProfileResult row;
  // height/RELIEF − s(x) per point, at the refined parameters when there are
  // any, else at the search's result.
  std::vector<double> residuals;
};

// What a thread keeps from one fit to the next: the profile as the row takes
// it, and the storage of the search and of the refinement.
struct FitScratch {
  batch::ProfileInput input;
  FitWorkspace search;
  refine::Workspace refinement;
};

// The row of the profile named `name`, as tarnfit-batch makes it for the same
// profile. Throws FitCancelled when options.cancel is set.
FitOutcome fit_profile(const std::string& name, const Profile& profile, const batch::RowOptions& options);
// The same into `outcome`, whose storage is reused, in the thread's `scratch`:
// once both have held a profile as long, nothing is allocated.
void fit_profile(const std::string& name, const Profile& profile, const batch::RowOptions& options, FitScratch& scratch,
                 FitOutcome& outcome);

}  // namespace tarnfit::python
