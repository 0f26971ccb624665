// One profile's fit as the Python module gives it: the search exactly as
// tarnfit makes it, then the least-squares refinement of its result. Knows
// nothing of Python.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "driver/fit.h"
#include "refine/refine.h"

namespace tarnfit::python {

struct FitRequest {
  bool refine = true;
  refine::Options refine_options;  // which of RELIEF and AXMAX the refinement also fits
};

struct FitOutcome {
  FitResult search;
  std::optional<refine::Refined> refined;  // with FitRequest::refine
  // height/RELIEF − s(x) per point, at the refined parameters when there are
  // any, else at the search's result.
  std::vector<double> residuals;
};

// Throws what tarnfit::fit throws (driver::StopRun, driver::FitCancelled).
FitOutcome fit_profile(const Profile& profile, const FitRequest& request, const std::atomic<bool>* cancel);

}  // namespace tarnfit::python
