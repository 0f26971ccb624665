/*
 * Makes the numbers of a profile and writes a profile as text. One function parses a base rule and
 * another applies it to a span of elevations; the start values are plain maxima. The functions
 * share no state. A value that cannot be found comes back as NaN, which the writer refuses by
 * throwing.
 */
#include "profiles/prepare.h"

#include "profiles/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarnfit::profiles {
namespace {

void append_number(std::string& text, float value) {
  // Tested first because to_chars would write "nan" or "inf" without an error.
  if (!std::isfinite(value))
    throw std::invalid_argument("a number that is not finite cannot be written to tarnfit.inp");
  append_shortest(text, value);
}

}  // namespace

std::optional<BaseRule> parse_base_rule(std::string_view text) {
  if (text == "min") return BaseRule{BaseRule::Kind::lowest, 0.0};
  if (text == "last") return BaseRule{BaseRule::Kind::last, 0.0};
  double value = 0.0;
  // Out of range is refused too: "1e999" gives nullopt, while "1e-999" is read as 0 and accepted.
  if (read_number(text, value) != NumberRead::number) return std::nullopt;
  return BaseRule{BaseRule::Kind::value, value};
}

double choose_base(const BaseRule& rule, std::span<const double> elevation) {
  if (rule.kind == BaseRule::Kind::value) return rule.value;
  double base = std::numeric_limits<double>::quiet_NaN();
  for (const double e : elevation) {
    if (!std::isfinite(e)) continue;
    // The isnan test takes the first finite elevation, since e < NaN is false. From 5, NaN, 3, 4
    // the lowest rule gives 3 and the last rule 4.
    if (rule.kind == BaseRule::Kind::last || std::isnan(base) || e < base) base = e;
  }
  return base;
}

StartValues default_start_values(std::span<const float> distance, std::span<const float> height) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  StartValues start{nan, nan};
  if (!height.empty()) start.relief = *std::max_element(height.begin(), height.end());
  if (!distance.empty()) start.axmax = *std::max_element(distance.begin(), distance.end());
  return start;
}

std::string inp_text(const Profile& profile) {
  std::string text;
  inp_text(profile, text);
  return text;
}

void inp_text(const Profile& profile, std::string& text) {
  // Room for the longest text of this many points: a profile of as many
  // points written into the same storage takes no more.
  constexpr std::size_t kNumberBytes = 16;  // "-1.17549435e-38" and a blank or line end
  constexpr std::string_view kHeading = "    distance      height\n";
  // Points without a partner are left out: 5 distances and 4 heights give 4 records.
  const std::size_t n = std::min(profile.distance.size(), profile.height.size());
  text.clear();
  text.reserve(kTitleColumns + 1 + 2 * kNumberBytes + kHeading.size() + 2 * kNumberBytes * n);
  for (const char c : std::string_view(profile.title).substr(0, std::min(profile.title.size(), kTitleColumns))) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and blanked as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    text += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  text += '\n';
  append_number(text, profile.relief);
  text += '\n';
  append_number(text, profile.axmax);
  text += '\n';
  text += kHeading;
  for (std::size_t i = 0; i < n; ++i) {
    append_number(text, profile.distance[i]);
    text += ' ';
    append_number(text, profile.height[i]);
    text += '\n';
  }
}

}  // namespace tarnfit::profiles
