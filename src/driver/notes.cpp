/*
 * Checks a finished fit for signs of bad input and words each finding as one line of advice. The
 * checks look at the misfit, the fitted EXPO and SCALE, the heights and the distances, and append
 * to one shared vector, so their call order is the order of the notes. They only read the profile
 * and the parameters. Two small helpers format the numbers and the counts within the sentences.
 */
#include "driver/notes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>

namespace tarnfit::driver {
namespace {

// A value in its shortest form that reads back to the same float: without an
// exponent for the sizes of distances and heights, with one beyond them.
std::string shortest(float value) {
  // Enough for both forms: the longest plain text, for a size near 1e-5, is a sign, the leading
  // zeros and at most nine digits.
  char text[64];
  const float size = std::abs(value);
  // 250 gives "250" and 2e9 gives "2e+09". Zero needs its own test since it lies below the lower
  // bound; NaN and infinity fail both tests and come out as words in the scientific form.
  const bool plain = size == 0.0f || (size >= 1e-5f && size < 1e9f);
  const auto end =
      std::to_chars(text, text + sizeof text, value, plain ? std::chars_format::fixed : std::chars_format::scientific)
          .ptr;
  return std::string(text, end);
}

// "K of N nouns lie" with the noun and the verb in the right number.
std::string count_of(std::size_t count, std::size_t total, const char* noun) {
  // The total decides the noun and the count decides the verb: "1 of 12 heights lies", "3 of 12
  // heights lie".
  return std::to_string(count) + " of " + std::to_string(total) + " " + noun + (total == 1 ? "" : "s") +
         (count == 1 ? " lies" : " lie");
}

// Which limit `value` ended at, if any. A held parameter (both limits equal) or
// reversed limits (a negative AXMAX) give none.
std::optional<const char*> limit_reached(float value, double lower, double upper) {
  // Written as a negation so that a NaN limit is turned away as well.
  if (!(lower < upper) || !std::isfinite(value)) return std::nullopt;
  const double v = value;
  // For EXPO the margin is 0.0001 around 0.1 and 0.01 around 10, so 9.995 counts as the upper
  // limit. The margin also absorbs the rounding of 0.1 to single precision.
  if (std::abs(v - lower) <= kAtLimitShare * std::abs(lower)) return "lower";
  if (std::abs(v - upper) <= kAtLimitShare * std::abs(upper)) return "upper";
  return std::nullopt;
}

void note_misfit(const Profile& profile, float misfit, std::vector<std::string>& notes) {
  if (std::isfinite(misfit)) return;
  const std::string what = std::isnan(misfit) ? "is not a number" : "is infinite";
  // Tested first, because an empty profile would pass the search for negative distances and get
  // the general advice at the end. Each cause returns, so there is at most one misfit note.
  if (profile.distance.empty()) {
    notes.push_back("the misfit " + what +
                    ": no points were read; the points begin on line 5, after the title, the RELIEF and AXMAX start "
                    "values and a heading line");
    return;
  }
  const bool behind_the_centre =
      std::any_of(profile.distance.begin(), profile.distance.end(), [](float x) { return x < 0.0f; });
  if (behind_the_centre) {
    notes.push_back("the misfit " + what +
                    ": the model has no value at a distance below zero (a power of a negative distance); measure the "
                    "distances from the hill centre outwards");
    return;
  }
  notes.push_back("the misfit " + what + ": check that lines 2 and 3 hold the start values of RELIEF (" +
                  shortest(profile.relief) + ") and AXMAX (" + shortest(profile.axmax) +
                  "), neither 0, that line 4 is the heading and the points follow it, and that the heights are of "
                  "a size that single precision holds");
}

void note_limits(const Profile& profile, const model::Parameters<float>& params, std::vector<std::string>& notes) {
  // These limits, and those of SCALE below, repeat what build_parameter_table puts into grens,
  // which is not passed here. Change both places together.
  constexpr double kExpoLower = 0.1;
  constexpr double kExpoUpper = 10.0;
  const double axmax = profile.axmax;
  if (const auto which = limit_reached(params.expo, kExpoLower, kExpoUpper)) {
    notes.push_back("EXPO ended at its " + std::string(*which) + " limit (" + shortest(params.expo) +
                    ", limits 0.1 and 10): the best fit may lie beyond it; check that the profile has the shape of a "
                    "hill about its "
                    "centre and that AXMAX is the distance where it reaches its base");
  }
  // An AXMAX of 500 gives limits 5 and 50000. An AXMAX of 0 makes them equal, and no note follows.
  if (const auto which = limit_reached(params.scale, axmax / 100.0, axmax * 100.0)) {
    notes.push_back("SCALE ended at its " + std::string(*which) + " limit (" + shortest(params.scale) + ", limits " +
                    shortest(static_cast<float>(axmax / 100.0)) + " and " +
                    shortest(static_cast<float>(axmax * 100.0)) +
                    "): the best fit may lie beyond it; check that AXMAX is in the units of the distances");
  }
}

void note_heights(const Profile& profile, std::vector<std::string>& notes) {
  const double relief = profile.relief;
  // The absolute value keeps the ceiling above RELIEF for either sign: 200 gives 220, -200 gives
  // -180. At 0 the ceiling is 0 and every positive height counts.
  const double ceiling = relief + kHeightAboveReliefShare * std::abs(relief);
  std::size_t above = 0;
  float highest = 0.0f;
  for (const float height : profile.height) {
    if (static_cast<double>(height) > ceiling) {
      // The first height found is taken whatever its value; with a negative ceiling it may lie
      // below the initial 0.
      if (above == 0 || height > highest) highest = height;
      ++above;
    }
  }
  if (above == 0) return;
  notes.push_back(count_of(above, profile.height.size(), "height") + " more than a tenth above RELIEF (" +
                  shortest(profile.relief) + "), the highest " + shortest(highest) +
                  ": heights are measured above the base of the hill, not as absolute elevations");
}

void note_distances(const Profile& profile, std::vector<std::string>& notes) {
  std::size_t below_zero = 0;
  std::size_t beyond = 0;
  float lowest = 0.0f;
  float farthest = 0.0f;
  for (const float distance : profile.distance) {
    if (distance < 0.0f) {
      if (below_zero == 0 || distance < lowest) lowest = distance;
      ++below_zero;
    }
    // Skipped unless AXMAX is positive, since with 0 or less nearly every distance would count. A
    // distance equal to AXMAX does not count.
    if (profile.axmax > 0.0f && distance > profile.axmax) {
      if (beyond == 0 || distance > farthest) farthest = distance;
      ++beyond;
    }
  }
  const std::size_t total = profile.distance.size();
  if (below_zero > 0) {
    notes.push_back(count_of(below_zero, total, "distance") + " below zero, the lowest " + shortest(lowest) +
                    ": distances are measured from the hill centre outwards");
  }
  if (beyond > 0) {
    notes.push_back(count_of(beyond, total, "distance") + " beyond AXMAX (" + shortest(profile.axmax) +
                    "), the farthest " + shortest(farthest) +
                    ": the model hill falls below zero there; check AXMAX, the distance at which the hill reaches "
                    "its base");
  }
}

}  // namespace

std::vector<std::string> doubtful_fit_notes(const Profile& profile, float misfit,
                                            const model::Parameters<float>& params) {
  std::vector<std::string> notes;
  // No check silences a later one: a negative distance with a NaN misfit gives a note here and
  // another from note_distances.
  note_misfit(profile, misfit, notes);
  note_limits(profile, params, notes);
  note_heights(profile, notes);
  note_distances(profile, notes);
  return notes;
}

}  // namespace tarnfit::driver
