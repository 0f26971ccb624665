/*
 * Turns one input profile into a result row, and a finished row into named table fields. fit_row
 * resets the row, copies what identifies the profile, tests for an input error or flat heights,
 * flags the points and the shape, then runs the search and, where asked, the refinement from the
 * EXPO and SCALE it found. What goes wrong is recorded as flags in the order it is met, and an
 * error ends the row early. row_fields reads searched, search_skipped and refined.ok to decide
 * which values to show and which to leave empty. A row can be used again for the next profile: its
 * flag strings wait in row.storage until add_flag takes them back.
 */
#include "batch/row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "io/errors.h"

namespace tarnfit::batch {
namespace {

// The result is a view into the caller's text. "AB  " has its last non-blank at 1 and gives 2
// characters; text of blanks alone gives an empty view. Tabs count as text.
std::string_view without_trailing_blanks(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// A row as made, its strings' storage kept.
void start_row(ProfileResult& row) {
  // row_fields goes by these two, so a value left from the last profile would show old numbers in
  // a row that ends with an error.
  row.searched = false;
  row.search_skipped = false;
  FitResult& search = row.search;
  search.code = {};
  search.message.clear();
  search.misfit = 0.0f;
  search.evaluations = 0;
  search.params = {};
  search.listing.clear();
  search.console.clear();
  refine::reset(row.refined);
  row.clock_stopped = false;
  row.error.clear();
  // The flags' strings hold the next fit's flags, each in the same place
  // (room made first, so that a lack of memory leaves the flags as they were).
  row.storage.flags.reserve(row.storage.flags.size() + row.flags.size());
  // Moved in reverse because add_flag takes from the back: flags A, B are stored as B, A, and the
  // next row's first flag gets A's string again.
  for (auto flag = row.flags.rbegin(); flag != row.flags.rend(); ++flag) row.storage.flags.push_back(std::move(*flag));
  row.flags.clear();
}

// Room for any flag without a reason.
constexpr std::size_t kFlagBytes = 32;

// A flag of the row, in the storage of an earlier one where there is one.
std::string& add_flag(ProfileResult& row, std::string_view word) {
  // The returned reference holds until the next flag is added, which may move the vector's
  // strings.
  std::vector<std::string>& kept = row.storage.flags;
  if (kept.empty()) {
    std::string& flag = row.flags.emplace_back();
    flag.reserve(std::max(kFlagBytes, word.size()));
    return flag.assign(word);
  }
  std::string& flag = row.flags.emplace_back(std::move(kept.back()));
  kept.pop_back();
  flag.assign(word);
  return flag;
}

}  // namespace

// joined_flags separates flags by ';', so one inside the reason becomes a comma, and a line break
// a space: "error" with "a;b" gives "error: a,b". The word itself is taken as it stands. The
// reason must not view one of the row's own flags, whose storage may move here.
void add_flag(ProfileResult& row, std::string_view word, std::string_view reason) {
  std::string& flag = add_flag(row, word);
  flag += ": ";
  const std::size_t start = flag.size();
  flag += reason;
  std::replace(flag.begin() + static_cast<std::ptrdiff_t>(start), flag.end(), ';', ',');
  std::replace(flag.begin() + static_cast<std::ptrdiff_t>(start), flag.end(), '\n', ' ');
}

namespace {

// One flag for each kind, however many points show it. The comparisons are strict: a point exactly
// at AXMAX or at the relief is not flagged.
void flag_points(const Profile& profile, ProfileResult& row) {
  const bool above =
      std::any_of(profile.height.begin(), profile.height.end(), [&](float h) { return h > profile.relief; });
  const bool below_zero =
      std::any_of(profile.distance.begin(), profile.distance.end(), [](float x) { return x < 0.0f; });
  const bool beyond =
      std::any_of(profile.distance.begin(), profile.distance.end(), [&](float x) { return x > profile.axmax; });
  if (above) add_flag(row, "height_above_relief");
  if (below_zero) add_flag(row, "distance_below_zero");
  if (beyond) add_flag(row, "distance_beyond_axmax");
}

// The profile's shape, its points taken in the order of their distances: a
// summit away from the smallest distance, a rise after the fall, heights that
// grow with distance (see the thresholds in row.h).
void flag_shape(const Profile& profile, ProfileResult& row) {
  const std::size_t n = profile.distance.size();
  if (n == 0) return;
  // Profiles come in the order of their distances, as a rule: only others
  // are put in order.
  std::vector<std::size_t>& order = row.storage.order;
  // An empty order means that the points are already sorted and are read by their own index.
  // Without the clear, a sorted profile would be read through the indexes of an earlier one.
  order.clear();
  if (!std::is_sorted(profile.distance.begin(), profile.distance.end())) {
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Equal distances keep their order, as a stable sort keeps them; std::sort
    // needs no buffer (std::stable_sort allocates one each time).
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return profile.distance[a] < profile.distance[b] || (profile.distance[a] == profile.distance[b] && a < b);
    });
  }
  // From here on i is a rank by distance, not an index into the profile.
  const auto x = [&](std::size_t i) { return static_cast<double>(profile.distance[order.empty() ? i : order[i]]); };
  const auto h = [&](std::size_t i) { return static_cast<double>(profile.height[order.empty() ? i : order[i]]); };
  std::size_t summit = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // Of equal heights the first is kept, so a flat top counts from its point nearest to the
    // smallest distance.
    if (h(i) > h(summit)) summit = i;
  }
  if (x(summit) - x(0) > kSummitOffCentre * profile.axmax) add_flag(row, "summit_off_centre");
  // The rise is the largest climb above the lowest height met since the summit. Heights 10, 6, 4,
  // 7, 5 give 3, from 4 up to 7, although the profile ends at 5.
  double lowest = h(summit), rise = 0.0;
  for (std::size_t i = summit + 1; i < n; ++i) {
    rise = std::max(rise, h(i) - lowest);
    lowest = std::min(lowest, h(i));
  }
  if (rise > kRiseAfterFall * profile.relief) add_flag(row, "rises_after_fall");
  // The least-squares slope of height against distance.
  double mean_x = 0.0, mean_h = 0.0;
  for (std::size_t i = 0; i < n; ++i) mean_x += x(i), mean_h += h(i);
  mean_x /= static_cast<double>(n), mean_h /= static_cast<double>(n);
  // The slope is this sum divided by a sum of squares, so its sign is enough and the division is
  // left out. Distances 0, 1, 2 with heights 1, 2, 3 give 1 + 0 + 1 = 2, a rising profile; a
  // single point gives 0.
  double covariance = 0.0;
  for (std::size_t i = 0; i < n; ++i) covariance += (x(i) - mean_x) * (h(i) - mean_h);
  if (covariance > 0.0) add_flag(row, "rising");
}

// The heights spread by no more than the rounding of the elevations they come
// from: nothing to fit. The reason into `reason`, or empty.
void flat_reason(const Profile& profile, double base, std::string& reason) {
  reason.clear();
  // An empty profile is not called flat, and the extremes below need at least one height to point
  // to.
  if (profile.height.empty()) return;
  const auto [low, high] = std::minmax_element(profile.height.begin(), profile.height.end());
  // Rounding grows with the size of a number, so the spread is held against the elevations where
  // the base is known. Heights 0 to 5 on a base of 1000 have a size of 1005; without a base the
  // size is 5.
  const double offset = std::isnan(base) ? 0.0 : base;
  const double size = std::max(std::abs(*low + offset), std::abs(*high + offset));
  const double spread = static_cast<double>(*high) - *low;
  // Heights that are all zero have a spread and a size of 0, and count as flat because 0 is not
  // greater than 0.
  if (spread > kFlatSpread * size) return;
  char text[160];
  std::snprintf(text, sizeof text, "flat profile: its heights differ by %.3g, within the rounding of %s of %.9g",
                spread, std::isnan(base) ? "heights" : "elevations", size);
  reason.assign(text);
}

// A fitted parameter whose standard error exceeds its value, or EXPO and
// SCALE correlated beyond the threshold where an error is also large.
bool undetermined(const refine::Refined& refined) {
  // The largest ratio of error to value over the parameters that have an error: a value of 2 with
  // an error of 2.5 gives 1.25, which is enough by itself. A strong correlation counts only
  // together with a share above its own, separate threshold.
  double largest_share = 0.0;
  for (std::size_t k = 0; k < model::kParameterCount; ++k) {
    const auto& se = model::at(refined.standard_error, k);
    if (se) largest_share = std::max(largest_share, *se / std::abs(model::at(refined.params, k)));
  }
  const auto& r = refined.expo_scale_correlation;
  return largest_share > 1.0 || (r && std::abs(*r) > kUndeterminedCorrelation && largest_share > kUndeterminedShare);
}

// In the order of model::at's index, since refine_row picks the flag by the same k.
constexpr std::array<std::string_view, model::kParameterCount> kLimitFlags = {"relief_at_limit", "axmax_at_limit",
                                                                              "expo_at_limit", "scale_at_limit"};

// The refinement of the row's profile from (expo, scale), with its flags.
void refine_row(const Profile& profile, float expo, float scale, const RowOptions& options, ProfileResult& row) {
  // The search runs on any profile, as tarnfit's does; the refinement and its
  // errors need more points than parameters.
  if (profile.distance.size() < kMinPoints) {
    // When the search has already run, its values stay in the row and are still shown beside this
    // error.
    char text[96];
    std::snprintf(text, sizeof text, "only %ld %s: a fit takes at least %zu", row.points,
                  row.points == 1 ? "point" : "points", kMinPoints);
    row.error.assign(text);
    add_flag(row, "error", row.error);
    return;
  }
  // RELIEF and AXMAX start from the profile's own values; only EXPO and SCALE come from the
  // caller.
  const model::Parameters<double> start{profile.relief, profile.axmax, expo, scale};
  if (options.refinement_workspace != nullptr) {
    refine::refine(profile, start, options.refine, *options.refinement_workspace, row.refined);
  } else {
    row.refined = refine::refine(profile, start, options.refine);
  }
  // The reason goes into the flag alone and row.error stays empty. With ok false, row_fields
  // leaves the refined columns empty.
  if (!row.refined.ok) {
    add_flag(row, "refine_failed", row.refined.failure);
    return;
  }
  for (std::size_t k = 0; k < model::kParameterCount; ++k) {
    if (model::at(row.refined.at_limit, k)) add_flag(row, kLimitFlags[k]);
  }
  // A refinement that is ok but has not converged keeps its numbers in the table; this flag is
  // what tells them apart.
  if (!row.refined.solver.converged) add_flag(row, "refine_not_converged");
  if (undetermined(row.refined)) add_flag(row, "undetermined");
  const auto& ci = row.refined.interval;
  // An interval may be absent. One with both ends at a limit gets a single flag.
  if (ci.expo && (ci.expo->low_at_limit || ci.expo->high_at_limit)) add_flag(row, "expo_interval_at_limit");
  if (ci.scale && (ci.scale->low_at_limit || ci.scale->high_at_limit)) add_flag(row, "scale_interval_at_limit");
}

// --search none: the refinement alone, from the point where the search starts.
void refine_from_start(const Profile& profile, const RowOptions& options, ProfileResult& row) {
  // Makes row_fields treat the row as fitted, so that the points, relief and axmax appear while
  // the search columns stay empty.
  row.search_skipped = true;
  const model::Parameters<float> start = driver::search_start_point(profile.relief, profile.axmax);
  refine_row(profile, start.expo, start.scale, options, row);
}

}  // namespace

// Starts from a new row, so no storage is carried over; a loop over many profiles can pass one row
// to the other overload instead.
ProfileResult fit_row(const ProfileInput& input, const RowOptions& options) {
  ProfileResult row;
  fit_row(input, options, row);
  return row;
}

// The row's earlier contents do not matter. Where it returns before a search or a refinement, the
// row still has its name, title, source, line, skipped count and flags, and row_fields leaves the
// numbers of the fit empty.
void fit_row(const ProfileInput& input, const RowOptions& options, ProfileResult& row) {
  start_row(row);
  row.profile.assign(input.name);
  row.title.assign(without_trailing_blanks(input.profile.title));
  row.source.assign(input.source);
  row.line = input.line;
  row.hill.assign(input.hill);
  row.place = input.place;
  row.points = static_cast<long>(input.profile.distance.size());
  row.skipped = input.skipped;
  row.base = input.base;
  row.relief = input.profile.relief;
  row.axmax = input.profile.axmax;
  if (input.skipped > 0) add_flag(row, "points_skipped");
  if (!input.error.empty()) {
    row.error = input.error;
    add_flag(row, "error", row.error);
    return;
  }
  const Profile& profile = input.profile;
  // row.error serves as the output here: it is emptied first, and text in it afterwards means that
  // the profile is flat.
  flat_reason(profile, input.base, row.error);
  if (!row.error.empty()) {
    add_flag(row, "error", row.error);
    return;
  }
  flag_points(profile, row);
  flag_shape(profile, row);
  if (options.search == SearchMode::none) {
    refine_from_start(profile, options, row);
    return;
  }

  FitOptions fit_options;
  fit_options.keep_texts = options.keep_texts;
  fit_options.cancel = options.cancel;
  fit_options.time_source = options.time_source;
  fit_options.evaluation = options.evaluation;
  fit_options.workspace = options.workspace;
  // A stop leaves searched false and row.search as start_row set it, because the assignment does
  // not take place. Other exceptions pass on to the caller.
  try {
    row.search = fit(profile, fit_options);
  } catch (const StopRun&) {
    row.clock_stopped = true;
    row.error = "the clock gave a time that is not digits: the search stopped (tarnfit's stop code 1)";
    add_flag(row, "error", row.error);
    return;
  }
  row.searched = true;
  // Neither this nor a NaN misfit ends the row: the refinement still starts from the search's
  // parameters.
  if (row.search.code != search::SearchCode::converged) add_flag(row, "search_not_converged");
  if (std::isnan(row.search.misfit)) add_flag(row, "misfit_nan");
  // The refinement forms the search's misfit in double precision itself.
  const bool refined = options.refinement && profile.distance.size() >= kMinPoints;
  if (!refined) row.refined.search_misfit = refine::misfit(profile, model::converted<double>(row.search.params));
  // Too few points are an error only when a refinement is asked for; without one the search's
  // result stands.
  if (!options.refinement) return;
  refine_row(profile, row.search.params.expo, row.search.params.scale, options, row);
}

// The same names in the same order as the list in row_fields: a column added or moved in one must
// be changed in the other.
const std::vector<std::string_view>& column_names() {
  static const std::vector<std::string_view> names = {
      "profile", "title", "points", "base", "relief", "axmax", "search_code", "search_message", "search_evaluations",
      "search_misfit", "search_expo", "search_scale", "misfit", "expo", "scale", "expo_se", "scale_se",
      "expo_scale_corr", "flags",
      // Further columns.
      "source", "line", "skipped", "search_misfit_double", "refined_relief", "refined_axmax", "relief_se", "axmax_se",
      // The root mean square residual in the heights' units and the 95% intervals.
      "rmse", "expo_ci_low", "expo_ci_high", "scale_ci_low", "scale_ci_high"};
  return names;
}

std::string joined_flags(const std::vector<std::string>& flags) {
  std::string joined;
  joined_flags(flags, joined);
  return joined;
}

// Flags "a" and "b" give "a;b", and no flags give an empty string. The caller's string is reused,
// and must not be one of the flags.
void joined_flags(const std::vector<std::string>& flags, std::string& joined) {
  joined.clear();
  for (const std::string& flag : flags) {
    if (!joined.empty()) joined += ';';
    joined += flag;
  }
}

std::vector<Field> row_fields(const ProfileResult& result) {
  std::string flags;
  std::vector<FieldView> views;
  row_fields(result, flags, views);
  std::vector<Field> fields;
  fields.reserve(views.size());
  // Text is copied into strings because the views point into the result and into the local flags,
  // which is gone on return. The stated return type gives std::visit one type for both branches.
  const auto owned = [](const auto& value) -> Value {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>) {
      return std::string(value);
    } else {
      return value;
    }
  };
  for (const FieldView& view : views) fields.push_back({view.name, std::visit(owned, view.value)});
  return fields;
}

// The text fields are views into r and into flags, so both must outlive the fields and stay
// unchanged while these are read.
void row_fields(const ProfileResult& r, std::string& flags, std::vector<FieldView>& fields) {
  const auto optional = [](const std::optional<double>& value) -> ValueView {
    return value ? ValueView(*value) : ValueView();
  };
  const bool searched = r.searched;
  // A row that ended with an input error, a flat profile or a stopped clock is neither searched
  // nor skipped, and its points, base, relief and axmax are left empty although the row holds
  // them.
  const bool fitted = searched || r.search_skipped;
  const bool refined = fitted && r.refined.ok;
  const auto search_value = [&](ValueView value) { return searched ? value : ValueView(); };
  const auto fitted_value = [&](ValueView value) { return fitted ? value : ValueView(); };
  // The argument is evaluated before the test, which suits plain values. The interval ends use a
  // conditional instead, because reading through an absent interval is not allowed.
  const auto refined_value = [&](ValueView value) { return refined ? value : ValueView(); };
  const auto& p = r.refined.params;
  const auto& se = r.refined.standard_error;
  const auto& ci = r.refined.interval;
  // Must come before the list below, which takes a view of the joined text.
  joined_flags(r.flags, flags);
  // A NaN base and a line number of 0 or less become empty fields, while skipped is given for
  // failed rows too.
  fields = {
      {"profile", std::string_view(r.profile)},
      {"title", std::string_view(r.title)},
      {"points", fitted_value(static_cast<std::int64_t>(r.points))},
      {"base", std::isnan(r.base) ? ValueView() : fitted_value(r.base)},
      {"relief", fitted_value(r.relief)},
      {"axmax", fitted_value(r.axmax)},
      {"search_code", search_value(static_cast<std::int64_t>(search::code_value(r.search.code)))},
      {"search_message", search_value(std::string_view(r.search.message))},
      {"search_evaluations", search_value(static_cast<std::int64_t>(r.search.evaluations))},
      {"search_misfit", search_value(r.search.misfit)},
      {"search_expo", search_value(r.search.params.expo)},
      {"search_scale", search_value(r.search.params.scale)},
      {"misfit", refined_value(r.refined.misfit)},
      {"expo", refined_value(p.expo)},
      {"scale", refined_value(p.scale)},
      {"expo_se", refined ? optional(se.expo) : ValueView()},
      {"scale_se", refined ? optional(se.scale) : ValueView()},
      {"expo_scale_corr", refined ? optional(r.refined.expo_scale_correlation) : ValueView()},
      {"flags", std::string_view(flags)},
      {"source", std::string_view(r.source)},
      {"line", r.line > 0 ? ValueView(static_cast<std::int64_t>(r.line)) : ValueView()},
      {"skipped", static_cast<std::int64_t>(r.skipped)},
      {"search_misfit_double", search_value(r.refined.search_misfit)},
      {"refined_relief", refined_value(p.relief)},
      {"refined_axmax", refined_value(p.axmax)},
      {"relief_se", refined ? optional(se.relief) : ValueView()},
      {"axmax_se", refined ? optional(se.axmax) : ValueView()},
      {"rmse", refined_value(r.refined.rmse)},
      {"expo_ci_low", refined && ci.expo ? ValueView(ci.expo->low) : ValueView()},
      {"expo_ci_high", refined && ci.expo ? ValueView(ci.expo->high) : ValueView()},
      {"scale_ci_low", refined && ci.scale ? ValueView(ci.scale->low) : ValueView()},
      {"scale_ci_high", refined && ci.scale ? ValueView(ci.scale->high) : ValueView()},
  };
}

}  // namespace tarnfit::batch
