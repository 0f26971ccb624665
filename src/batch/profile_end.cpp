/*
 * Turns measured points into the profile that the fit takes. make_profile accepts plain arrays,
 * drops the points without a number, checks the distances and leaves the rest to complete_profile,
 * which subtracts the base, turns distances round where asked, picks start values and writes the
 * input text. Failures are not thrown here but put in the profile's error text, with the title
 * still set so that the profile can be named. clear readies a used ProfileInput for the next
 * profile without giving up its storage.
 */
#include "batch/profile_end.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnfit::batch {

// `distance` and `elevation` must match index by index, as must the indices `where` is asked
// about. On an error the heights are emptied and the function returns before distances and start
// values are set.
void complete_profile(ProfileInput& out, const std::vector<float>& distance, std::span<const double> elevation,
                      const ReadOptions& options, const std::function<std::string(std::size_t)>& where) {
  out.base = profiles::choose_base(options.base, elevation);
  Profile& profile = out.profile;
  profile.height.clear();
  profile.height.reserve(elevation.size());
  for (std::size_t i = 0; i < elevation.size(); ++i) {
    // The base is subtracted in double precision and only the height is narrowed, which keeps
    // digits that a large elevation would lose as a float.
    const double h = elevation[i] - out.base;
    if (std::abs(h) > kFloatMax) {
      out.error = where(i) + "a height above the base is beyond the range of single precision";
      profile.height.clear();
      title_record(out.name, profile.title);
      return;
    }
    profile.height.push_back(static_cast<float>(h));
  }
  profile.distance = distance;
  if (options.from_foot && !distance.empty()) {
    const float largest = *std::max_element(distance.begin(), distance.end());
    // Turns distances from the foot into distances from the centre by taking each from the
    // largest: 0, 50, 120 become 120, 70, 0. The order of the points stays.
    for (float& x : profile.distance) x = static_cast<float>(static_cast<double>(largest) - x);
  }
  // Must follow the heights and the turning of the distances, since the start values are worked
  // out from both. Options that are given take precedence.
  const profiles::StartValues start = profiles::default_start_values(profile.distance, profile.height);
  profile.relief = options.relief.value_or(start.relief);
  profile.axmax = options.axmax.value_or(start.axmax);
  // inp_text gets the profile with the uncut name as its title; the fixed-width title replaces it
  // at the end.
  profile.title.assign(out.name);
  if (std::isfinite(profile.relief) && std::isfinite(profile.axmax)) {
    profiles::inp_text(profile, out.inp);
  } else {
    out.inp.clear();
  }
  title_record(out.name, profile.title);
}

void clear(ProfileInput& profile) {
  // A fresh profile, given the storage of the old one's texts and points.
  ProfileInput fresh;
  // Swapping and then clearing takes over the old capacity but not the contents. Members not
  // passed through here return to their defaults, so a new text or vector member stays correct
  // without a call but loses its storage.
  const auto keep = [](auto& mine, auto& old) {
    mine.swap(old);
    mine.clear();
  };
  keep(fresh.name, profile.name);
  keep(fresh.source, profile.source);
  keep(fresh.hill, profile.hill);
  keep(fresh.place.crs, profile.place.crs);
  keep(fresh.profile.title, profile.profile.title);
  keep(fresh.profile.distance, profile.profile.distance);
  keep(fresh.profile.height, profile.profile.height);
  keep(fresh.inp, profile.inp);
  keep(fresh.error, profile.error);
  profile = std::move(fresh);
}

std::string title_record(std::string_view text) {
  std::string title;
  title_record(text, title);
  return title;
}

// Gives exactly kTitleColumns bytes: longer text is cut, shorter text padded with blanks, and
// control characters become blanks so that a title stays on one line.
void title_record(std::string_view text, std::string& title) {
  title.assign(text.substr(0, std::min(text.size(), kTitleColumns)));
  for (char& c : title) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and the bytes of UTF-8
    // letters would be blanked.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  title.resize(kTitleColumns, ' ');
}

ProfileInput make_profile(std::string name, std::span<const double> distance, std::span<const double> elevation,
                          const ReadOptions& options) {
  ProfileInput out;
  out.name = out.source = std::move(name);
  if (distance.size() != elevation.size()) {
    out.error = out.name + ": " + std::to_string(distance.size()) + " distances but " +
                std::to_string(elevation.size()) + " elevations";
    out.profile.title = title_record(out.name);
    return out;
  }
  std::vector<float> kept_distance;
  std::vector<double> kept_elevation;
  // Where each kept point stood in the caller's arrays. If the second of five points is skipped,
  // kept point 1 has index 2, and a message about it says "point 3".
  std::vector<std::size_t> kept_index;
  for (std::size_t i = 0; i < distance.size(); ++i) {
    if (!std::isfinite(distance[i]) || !std::isfinite(elevation[i])) {
      ++out.skipped;
      continue;
    }
    // Only the first such point is reported; the loop runs on, so the count of skipped points
    // covers the whole input.
    if (std::abs(distance[i]) > kFloatMax && out.error.empty()) {
      out.error =
          out.name + ": point " + std::to_string(i + 1) + ": the distance is beyond the range of single precision";
    }
    kept_distance.push_back(static_cast<float>(distance[i]));
    kept_elevation.push_back(elevation[i]);
    kept_index.push_back(i);
  }
  if (!out.error.empty()) {
    out.profile.title = title_record(out.name);
    return out;
  }
  complete_profile(out, kept_distance, kept_elevation, options,
                   [&](std::size_t i) { return out.name + ": point " + std::to_string(kept_index[i] + 1) + ": "; });
  return out;
}

}  // namespace tarnfit::batch
