// The pictures of a whole field, made as the rows go out in order: the
// envelope of each hill that has several azimuth profiles, and the overview
// page of the batch (report.h) with a small picture of every fit.
//
// A profile's hill is its row's hill column where the input has one; else the
// part of its name before the last "/" (tarnfit-profile names its lines
// HILL/azDDD.D and its mean HILL/mean). The profiles of one hill follow each
// other. A profile with neither is a hill of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/picture.h"
#include "batch/report.h"
#include "batch/row.h"
#include "plot/formats.h"

namespace tarnfit::batch {

// The hill of a profile name, empty for none; and whether the name is the
// hill's mean profile.
std::string hill_of(const std::string& profile);
bool is_mean_profile(const std::string& profile);
// The hill of a row: its hill column's value, or else the hill of its name.
std::string hill_of(const ProfileResult& row);

struct FieldOptions {
  std::string plots_dir;  // not empty: HILL.envelope.svg (.png, .pdf) there
  plot::PictureFormat plot_format = plot::PictureFormat::svg;
  std::string report_dir;  // not empty: index.html there
  std::string plots_link;  // the plots folder as a link from the report's folder
  PictureOptions picture;
  ReadOptions read;  // for the mean of a hill's azimuths, made when the batch has none
  RowOptions row;
};

// The envelope picture of a hill: each azimuth's points faintly, the band they
// span, the mean profile's points and fit, and the median and quartiles of
// the azimuth fits.
struct Azimuth {
  std::vector<float> distance;
  std::vector<double> elevation;  // height + base
  ProfileResult row;
};
plot::Picture envelope_figure(const std::string& hill, const std::vector<Azimuth>& azimuths, const Profile& mean,
                              const ProfileResult& mean_row, const PictureOptions& options);

// The mean of the azimuths at each distance that any of them has (as
// tarnfit-profile --average makes it), as a profile of an export.
ProfileInput mean_of_azimuths(const std::string& hill, const std::vector<Azimuth>& azimuths,
                              const ReadOptions& options);

class FieldFigures {
 public:
  explicit FieldFigures(FieldOptions options) : options_(std::move(options)) {}

  // The next row in order, with its profile and the stem of its files.
  void add(const ProfileInput& input, const ProfileResult& row, const std::string& stem);

  // The last hill's envelope and the report. Returns what could not be
  // written, one problem a line; empty when all was.
  std::vector<std::string> finish();

  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void close_hill();

  FieldOptions options_;
  std::string hill_;
  std::vector<Azimuth> azimuths_;
  std::optional<ProfileInput> mean_input_;
  ProfileResult mean_row_;
  std::string mean_stem_;
  Report report_;
  std::vector<std::string> problems_;
};

}  // namespace tarnfit::batch
