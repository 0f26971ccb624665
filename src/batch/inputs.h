// The profiles of tarnfit-batch's inputs, one at a time: a file in the form of
// tarnfit.inp is one profile; a profile export (a table of distances and
// elevations) is one profile, or many with a profile column. Exports are read
// as a stream: memory holds one profile, however long the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/table.h"
#include "profiles/prepare.h"
#include "profiles/profile.h"

namespace tarnfit::batch {

enum class InputFormat { automatic, inp, table };

struct ReadOptions {
  InputFormat format = InputFormat::automatic;  // automatic: NAME.inp is tarnfit.inp, the rest tables
  std::string distance_column;                  // empty: the first of kDistanceNames in the header
  std::string height_column;                    // empty: the first of kHeightNames in the header
  std::string profile_column;                   // empty: one profile a file
  std::string hill_column;                      // the column that names the hill; empty: "hill", where present
  profiles::BaseRule base;                      // elevations to heights above the base
  std::optional<float> relief;                  // start values; by default from the profile
  std::optional<float> axmax;
  // Exports measured from the foot: each distance x becomes (largest
  // distance − x), so the last point is the centre; the points keep their order.
  bool from_foot = false;
  driver::StopRequest stop;  // a read waiting for input ends at a stop (FitCancelled)
};

// The column names looked for when none is given, in this order. A header
// cell matches a name when they agree after blanks around it, a unit in
// parentheses or brackets after it ("distance (m)") and the case are set aside.
inline const std::vector<std::string> kDistanceNames{"distance", "dist", "radius", "r", "x"};
inline const std::vector<std::string> kHeightNames{"elevation", "elev", "height", "z", "altitude", "alt", "h"};

// Where a profile's hill lies, from an export's columns x, y and crs (the
// centre that tarnfit-profile sampled, in the raster's reference system as
// AUTHORITY:CODE) and radius; not a number or empty where not given.
struct HillPlace {
  double x = std::numeric_limits<double>::quiet_NaN();
  double y = std::numeric_limits<double>::quiet_NaN();
  std::string crs;
  double radius = std::numeric_limits<double>::quiet_NaN();
};

struct ProfileInput {
  std::string name;    // the profile column's value, or the input as given
  std::string source;  // the input as given ("-": standard input)
  std::string hill;    // the hill column's value at the profile's first record
  HillPlace place;     // each the first value among the profile's records
  long line = 0;       // line of the profile's first record in an export; 0 for tarnfit.inp
  bool from_table = false;
  Profile profile;  // as the fit takes it: the title as tarnfit's reader gives it
  double base = std::numeric_limits<double>::quiet_NaN();  // exports: the base subtracted
  long skipped = 0;   // export records without a number for the distance or the elevation
  std::string inp;    // the tarnfit.inp text of the profile: the file itself, or its text made
  std::string error;  // not empty: the profile could not be read, and why
};

// `profile` as ProfileInput{} makes it, with the storage of its texts and
// points kept for the next profile read into it.
void clear(ProfileInput& profile);

// The title as tarnfit's reader gives it from a title record: its first 60
// columns, blank-padded; control characters (which a record cannot hold, or
// which inp_text writes as blanks) are blanks.
std::string title_record(std::string_view text);
// The same into `title`, whose storage is reused.
void title_record(std::string_view text, std::string& title);

// What one profile may cost: a batch holds a few profiles a thread at once,
// so each is bounded. A profile beyond kMaxProfilePoints points, or a
// tarnfit.inp input beyond kMaxInpBytes, is a profile with an error.
inline constexpr std::size_t kMaxProfilePoints = 1'000'000;
inline constexpr std::size_t kMaxInpBytes = std::size_t{64} << 20;

// One input's profiles in order.
class InputReader {
 public:
  virtual ~InputReader() = default;
  // The next profile; false when the input has no more.
  virtual bool next(ProfileInput& profile) = 0;
  // The bytes of the input read so far.
  virtual std::uint64_t bytes_read() const = 0;
};

// The size in bytes of the input `argument` where it is known without reading
// it: a regular file (standard input from one: what is left of it).
std::optional<std::uint64_t> known_size(const std::string& argument);

// Opens the input `argument` ("-" for standard input). Errors in opening or
// reading become profiles with an error, so that a batch goes on.
std::unique_ptr<InputReader> open_input(const std::string& argument, const ReadOptions& options);

// Whether the input `argument` is read as a tarnfit.inp (NAME.inp by default).
bool is_inp(const std::string& argument, InputFormat format);

// As open_input, but a regular file of an export with a profile column is
// read in parts of about `part_bytes` (0: chosen from its size) on `threads`
// threads of its own, cut before the first record of a profile; the profiles
// are those of open_input, in the same order. Memory holds a few parts a
// thread. With no threads, or for other inputs, open_input itself.
std::unique_ptr<InputReader> open_input_in_parts(const std::string& argument, const ReadOptions& options,
                                                 unsigned threads, std::uint64_t part_bytes = 0);

// A profile from distances and elevations held in memory (the Python module),
// made as a profile of an export is made: points without a finite distance or
// elevation skipped and counted, the base, the heights above it, the start
// values by `options`, the title its name.
ProfileInput make_profile(std::string name, std::span<const double> distance, std::span<const double> elevation,
                          const ReadOptions& options = {});

// The profiles of an export held in memory (tests, fuzzing, the Python module).
std::unique_ptr<InputReader> read_table_text(std::string text, const std::string& name, const ReadOptions& options);

// The profile of a tarnfit.inp text, read with tarnfit's own reader.
ProfileInput read_inp_text(std::string text, const std::string& name);

}  // namespace tarnfit::batch
