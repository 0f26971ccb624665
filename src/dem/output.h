// What tarnfit-profile writes: the long-form CSV of profiles that
// tarnfit-batch reads, and tarnfit.inp-form files; files are created, never
// replaced, and removed again when the run fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dem/sampling.h"
#include "profiles/prepare.h"
#include "profiles/profile.h"

namespace tarnfit::dem {

inline constexpr std::string_view kCsvHeading = "profile,distance,elevation,flags,hill,azimuth,base,x,y,crs,radius\n";

// The columns after a profile's azimuth, the same for all its records: the
// hill's base when its centres file gives one (else empty), its centre in the
// raster's reference system, and that system as "AUTHORITY:CODE" ("EPSG:32633"),
// empty when the raster's system has no such code, and the radius its lines
// were sampled to (given, or found with --radius auto).
std::string hill_fields(const std::optional<double>& base, const Point& centre, std::string_view crs, double radius);

// "AUTHORITY:CODE" of a reference system, or empty.
std::string crs_name(const OGRSpatialReference* crs);

// The flags of one sample, ";"-separated, empty when there are none:
// "nodata=N" (N samples of the profile were left out for no-data cells),
// "edge" (a line of the profile left the raster and stops there; "edge=N" for
// N lines of a mean) and, in a mean profile, "lines=K" where only K of its
// azimuths have a sample at that distance.
std::string sample_flags(const RadialProfile& profile, const Sample& sample);

// The CSV records of a profile, one per sample: name, distance, elevation,
// flags, hill, azimuth (empty for a mean) and `hill_columns`; numbers in the
// shortest form that reads back to the same double.
void append_csv_records(std::string& text, const RadialProfile& profile, std::string_view hill_columns);

// The record of a profile whose hill could not be read: its name, no distance
// or elevation, and the flag "error: " and why (quoted as CSV quotes it).
// tarnfit-batch gives such a profile a row with an error flag.
void append_error_record(std::string& text, std::string_view name, std::string_view problem, std::string_view hill,
                         std::optional<double> azimuth, std::string_view hill_columns);

// The profile as tarnfit fits it: heights above the base chosen by `base`
// from its elevations, RELIEF and AXMAX by the default start rules, the title
// naming the profile and the raster `source`.
Profile fit_profile(const RadialProfile& profile, const profiles::BaseRule& base, std::string_view source);

// The file name of a profile's tarnfit.inp-form file: "HILL_az045.0.inp",
// "HILL_mean.inp", the names that tarnfit-batch --listings gives them.
std::string inp_file_name(const RadialProfile& profile);

// A file created for this run (never one that existed); unless kept, it is
// removed when this goes out of scope, so a failed run leaves no part of it.
class NewFile {
 public:
  explicit NewFile(std::string path);  // RunError when it exists or cannot be created
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept;
  ~NewFile();
  void write(std::string_view bytes);  // RunError on a failed write
  void close();                        // RunError on a failed close
  void keep() { kept_ = true; }        // the run succeeded: leave the file
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Writes all of `bytes` to standard output; RunError on failure.
void write_standard_output(std::string_view bytes);

}  // namespace tarnfit::dem
