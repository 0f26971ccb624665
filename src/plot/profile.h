// The measured profile as tarnfit reads it from its input file.
#pragma once

#include <string>
#include <vector>

#include "plot/listing.h"

namespace tarnfit::plot {

struct Profile {
  std::string title;  // 60 characters, as in the run header
  float relief = 0.0f;
  float axmax = 0.0f;
  std::vector<float> distance;
  std::vector<float> height;
};

// Reads `name` with tarnfit's own input reader, record by record as a run does.
Profile read_profile(const std::string& name);

// Checks that `report` is the listing of a run on `profile`: the same title, the
// start values of RELIEF and AXMAX as held by the run, one fit table row per
// point. Throws io::FileError naming `listing_name` otherwise.
void check_same_run(const Profile& profile, const FinalReport& report, const std::string& listing_name);

}  // namespace tarnfit::plot
