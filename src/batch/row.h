// One profile in, one result row out: the search exactly as tarnfit makes it
// for the same tarnfit.inp, then the least-squares refinement, and the flags a
// user must look at. The table, JSON Lines and the Python module all take
// their fields from row_fields(), so they hold the same values.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/inputs.h"
#include "driver/fit.h"
#include "refine/refine.h"

namespace tarnfit::batch {

// What the flags of a fit that says little take as their thresholds.
// summit_off_centre: the highest height lies farther than this fraction of
// AXMAX from the first distance.
inline constexpr double kSummitOffCentre = 0.1;
// rises_after_fall: after the highest point, the heights rise again above a
// lower one by more than this fraction of RELIEF.
inline constexpr double kRiseAfterFall = 0.1;
// undetermined: a standard error above its parameter's value, or a
// correlation of EXPO and SCALE beyond ± kUndeterminedCorrelation together
// with a standard error above kUndeterminedShare of its value. The
// correlation alone is common in this model where both are well measured
// (−0.95 to −0.98 on the cones of examples/cone-field.csv, EXPO within 2 to 5%).
inline constexpr double kUndeterminedCorrelation = 0.95;
inline constexpr double kUndeterminedShare = 0.25;
// A flat profile (an error, not a fit): its heights spread by no more than
// this fraction of the largest elevation's magnitude (four units in the last
// place of single precision), or not at all.
inline constexpr double kFlatSpread = 0x1p-22;

// The fewest points that a fit of two parameters with standard errors takes.
inline constexpr std::size_t kMinPoints = 3;

// How a profile is searched before the refinement: exactly as tarnfit searches
// it, or not at all (the refinement then starts from the search's start point,
// and the search's columns stay empty).
enum class SearchMode { exact, none };

struct RowOptions {
  SearchMode search = SearchMode::exact;
  refine::Options refine;
  // False: the search alone (the Python module's refine=False); the refined
  // columns stay empty, search_misfit_double is still given.
  bool refinement = true;
  bool keep_texts = false;                        // keep the search's listing and console texts (for --listings)
  const std::atomic<bool>* cancel = nullptr;      // see FitOptions::cancel
  clock::LocalTimeSource* time_source = nullptr;  // null: the system clock
  // The search's evaluation: worker threads for long profiles only when the
  // caller fits one profile at a time (see FitOptions::evaluation).
  model::EvaluationOptions evaluation = {.worker_threads = false};
  // Not null: the search's storage is kept there from one profile to the next
  // (one thread at a time).
  FitWorkspace* workspace = nullptr;
  // Not null: the refinement's storage is kept there (one thread at a time).
  refine::Workspace* refinement_workspace = nullptr;
};

// What a row keeps from one fit to the next for the storage of its texts
// (not a part of the result: a copy of the row starts without it).
struct RowStorage {
  RowStorage() = default;
  RowStorage(const RowStorage&) {}
  RowStorage& operator=(const RowStorage&) { return *this; }
  RowStorage(RowStorage&&) = default;
  RowStorage& operator=(RowStorage&&) = default;
  ~RowStorage() = default;

  std::vector<std::string> flags;  // the strings of the last fit's flags, to hold the next fit's
  std::vector<std::size_t> order;  // the points in the order of their distances
};

struct ProfileResult {
  std::string profile;  // the profile's name
  std::string title;    // the run title, trailing blanks removed
  std::string source;   // the input it came from
  std::string hill;     // the hill column's value, empty without one
  HillPlace place;      // the hill's centre and radius where the export gives them
  long line = 0;        // its first line there (exports)
  long points = 0;
  long skipped = 0;
  double base = std::numeric_limits<double>::quiet_NaN();
  float relief = std::numeric_limits<float>::quiet_NaN();  // start values
  float axmax = std::numeric_limits<float>::quiet_NaN();
  bool searched = false;  // false: the profile could not be read or searched (see error), or --search none
  // --search none, and the profile was read: refined from the search's start point
  bool search_skipped = false;
  bool clock_stopped = false;  // the search stopped on a clock that gave a time that is not digits
  FitResult search;
  refine::Refined refined;         // when searched (or skipped) and the profile has kMinPoints or more
  std::string error;               // what is wrong with the profile
  std::vector<std::string> flags;  // short words: what to look at
  RowStorage storage;
};

// Fits one profile. Throws FitCancelled when options.cancel is set.
ProfileResult fit_row(const ProfileInput& input, const RowOptions& options = {});
// The same into `row`, whose storage is reused.
void fit_row(const ProfileInput& input, const RowOptions& options, ProfileResult& row);

// Adds the flag "WORD: REASON" to the row, in the storage of an earlier flag
// where there is one; the reason's flag separators and line ends are replaced.
void add_flag(ProfileResult& row, std::string_view word, std::string_view reason);

// A field's value: empty, text, a whole number, a single- or a double-precision
// number (written in the shortest form that reads back to the same value).
using Value = std::variant<std::monostate, std::string, std::int64_t, float, double>;

struct Field {
  std::string_view name;
  Value value;
};

// A field's value with its text where the row (or the joined flags) holds it.
using ValueView = std::variant<std::monostate, std::string_view, std::int64_t, float, double>;

struct FieldView {
  std::string_view name;
  ValueView value;
};

// The columns in their order; row_fields() gives one value for each.
const std::vector<std::string_view>& column_names();
std::vector<Field> row_fields(const ProfileResult& result);
// The same into `fields`, whose storage is reused; the texts are those of
// `result`, and the flags' those of `flags`, which holds them joined.
void row_fields(const ProfileResult& result, std::string& flags, std::vector<FieldView>& fields);

// The flags joined by ";".
std::string joined_flags(const std::vector<std::string>& flags);
// The same into `joined`, whose storage is reused.
void joined_flags(const std::vector<std::string>& flags, std::string& joined);

}  // namespace tarnfit::batch
