// A profile as a fit takes it: the run title, the start values of RELIEF and
// AXMAX and the points, in single precision as the input file's reader gives
// them.
#pragma once

#include <string>
#include <vector>

namespace tarnfit {

struct Profile {
  std::string title;  // the run title; columns after 60 are not used
  float relief = 0.0f;
  float axmax = 0.0f;
  std::vector<float> distance;
  std::vector<float> height;  // above the base of the hill, as distance[i]'s partner
};

}  // namespace tarnfit
