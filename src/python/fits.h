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

// The row of the profile named `name`, as tarnfit-batch makes it for the same
// profile. Throws FitCancelled when options.cancel is set.
FitOutcome fit_profile(const std::string& name, const Profile& profile, const batch::RowOptions& options);

}  // namespace tarnfit::python
