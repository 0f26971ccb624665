// A profile's end: the points read made into the profile that the fit takes.
#pragma once

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "batch/inputs.h"

namespace tarnfit::batch {

// The largest magnitude of single precision, which distances and heights must keep.
inline constexpr double kFloatMax = std::numeric_limits<float>::max();

// Fills the profile of `out` from its points: the base, the heights above it,
// the start values, the title and the tarnfit.inp text. `where(i)` begins an
// error message about point i ("FILE: line N: ").
void complete_profile(ProfileInput& out, const std::vector<float>& distance, std::span<const double> elevation,
                      const ReadOptions& options, const std::function<std::string(std::size_t)>& where);

}  // namespace tarnfit::batch
