// The picture of one profile of a batch: its points, the refined hill and the
// search's hill where it differs, the residuals of the refined hill (of the
// search's when there is no refinement) in a panel below, and a caption with
// what was fitted, how well, and the flags in words; drawn by the plot code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/row.h"
#include "plot/svg.h"

namespace tarnfit::batch {

struct PictureOptions {
  std::string units;                                             // of distances and heights; empty where not known
  refine::IntervalMethod intervals = refine::IntervalMethod::t;  // how the rows' 95% intervals are made
};

// The flags of a row in words, one item each ("a distance beyond AXMAX").
std::vector<std::string> flag_words(const std::vector<std::string>& flags);

// The root mean square of measured − fitted height, from a misfit (which is
// relative to RELIEF).
double rmse_of_misfit(double relief, double misfit);

// The separator of the parts of a line of a picture's text.
extern const std::string kSeparator;

// The refined parameters that were fitted after `lead`, each to the precision
// of its standard error; one at its limit is marked and says which limit.
plot::Note refined_note(const refine::Refined& refined, const std::string& units, const std::string& lead);

// The caption's first line: which profile, its base, the points and how well
// the hill fits them.
plot::Note fit_caption(const ProfileResult& row, const std::string& units);

// The caption's line of where the fit lies: "hill NAME" where `hill` is not
// empty, and the hill's centre (x, y and its reference system) where `place`
// has one; none where neither.
std::optional<plot::Note> place_caption(const std::string& hill, const HillPlace& place);

// The caption's line of the 95% intervals of EXPO and SCALE, saying how they
// were made; none where the fit has no interval.
std::optional<plot::Note> interval_caption(const refine::Refined& refined, const PictureOptions& options);

// The flags in words, as many lines as they take ("no flags" for none).
std::vector<plot::Note> flag_caption(const std::vector<std::string>& flags);

plot::Picture fit_figure(const Profile& profile, const ProfileResult& row, const PictureOptions& options = {});

std::string fit_picture(const Profile& profile, const ProfileResult& row, const PictureOptions& options = {});

}  // namespace tarnfit::batch
