// A profile as a fit takes it: the run title, the start values of RELIEF and
// AXMAX and the points, in single precision as the input file's reader gives
// them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnfit {

// The columns of the title record that make the run title: a longer title is
// cut, a shorter one padded with blanks to this width.
inline constexpr std::size_t kTitleColumns = 60;

struct Profile {
  std::string title;  // the run title; columns after kTitleColumns are not used
  float relief = 0.0f;
  float axmax = 0.0f;
  std::vector<float> distance;
  std::vector<float> height;  // above the base of the hill, as distance[i]'s partner
};

}  // namespace tarnfit
