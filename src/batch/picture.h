// The picture of one profile of a batch: its points, the search's hill, the
// refined hill and the residuals of the refined hill (of the search's when
// there is no refinement) in a panel below; drawn by tarnfit-plot's code.
#pragma once

#include <string>

#include "batch/row.h"

namespace tarnfit::batch {

std::string fit_picture(const Profile& profile, const ProfileResult& row);

}  // namespace tarnfit::batch
