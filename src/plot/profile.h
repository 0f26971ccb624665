// The measured profile as tarnfit reads it from its input file.
#pragma once

#include <string>

#include "plot/listing.h"
#include "profiles/profile.h"

namespace tarnfit::plot {

// The title has its 60 characters, as in the run header.
using Profile = tarnfit::Profile;

// Reads `name` with tarnfit's own input reader, as a run does.
Profile read_profile(const std::string& name);

// Checks that `report` is the listing of a run on `profile`: the same title, the
// start values of RELIEF and AXMAX as held by the run, one fit table row per
// point. Throws io::FileError naming `listing_name` otherwise.
void check_same_run(const Profile& profile, const FinalReport& report, const std::string& listing_name);

}  // namespace tarnfit::plot
