// From measured elevations to a profile that a fit takes: the base that turns
// elevations into heights, the default start values, and the text of the
// "tarnfit.inp" file that holds the profile. Shared by the programs that make
// profiles (tarnfit-batch, tarnfit-profile) so that they make the same ones.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "profiles/profile.h"

namespace tarnfit::profiles {

// How the base of a hill is chosen from its elevations: the lowest one (the
// default: the foot of a hill on a plain, and every height >= 0), the last one
// (the far end of a radial profile), or a value given.
struct BaseRule {
  enum class Kind { lowest, last, value };
  Kind kind = Kind::lowest;
  double value = 0.0;  // for Kind::value
};

// "min", "last" or a number; nothing for any other text.
std::optional<BaseRule> parse_base_rule(std::string_view text);

// The base of these elevations by the rule, taken over the finite ones; not a
// number when there are none (and the rule is not a value).
double choose_base(const BaseRule& rule, std::span<const double> elevation);

// The start values when none are given: RELIEF the highest height, AXMAX the
// largest distance (not a number for an empty profile).
struct StartValues {
  float relief = 0.0f;
  float axmax = 0.0f;
};
StartValues default_start_values(std::span<const float> distance, std::span<const float> height);

// The "tarnfit.inp" text of a profile: the title record (control characters
// shown as blanks, at most 60 columns), the two start values, a heading record
// and one record per point. Every number is written in the shortest form that
// reads back to the same single-precision value, so tarnfit reads exactly this
// profile. Non-finite numbers cannot be written: std::invalid_argument.
std::string inp_text(const Profile& profile);
// The same into `text`, whose storage is reused.
void inp_text(const Profile& profile, std::string& text);

}  // namespace tarnfit::profiles
