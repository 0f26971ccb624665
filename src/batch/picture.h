// The picture of one profile of a batch: its points, the refined hill and the
// search's hill where it differs, the residuals of the refined hill (of the
// search's when there is no refinement) in a panel below, and a caption with
// what was fitted, how well, and the flags in words; drawn by the plot code.
#pragma once

#include <string>
#include <vector>

#include "batch/row.h"
#include "plot/svg.h"

namespace tarnfit::batch {

struct PictureOptions {
  std::string units;  // of distances and heights; empty where not known
};

// The flags of a row in words, one item each ("a distance beyond AXMAX").
std::vector<std::string> flag_words(const std::vector<std::string>& flags);

// The root mean square of measured − fitted height, from a misfit (which is
// relative to RELIEF).
double rmse_of_misfit(double relief, double misfit);

plot::Picture fit_figure(const Profile& profile, const ProfileResult& row, const PictureOptions& options = {});

std::string fit_picture(const Profile& profile, const ProfileResult& row, const PictureOptions& options = {});

}  // namespace tarnfit::batch
