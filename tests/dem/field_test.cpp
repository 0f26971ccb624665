// From the synthetic hill field of examples/hill-field to fitted hills: the
// mean profile of each hill, written as a tarnfit.inp-form file, fitted by
// tarnfit, gives back the EXPO and SCALE the hill was made from, on the
// projected and on the geographic raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <GeographicLib/Geodesic.hpp>

#include "dem_support.h"

namespace tarnfit::dem {
namespace {

using tarnfit::testing::read_file;
using tarnfit::testing::ScratchDir;

const std::string kField = std::string(TARNFIT_EXAMPLES_DIR) + "/hill-field";

struct Hill {
  double relief, axmax, expo, scale;
};

std::map<std::string, Hill> read_truth() {
  std::ifstream in(kField + "/hills-truth.csv");
  std::string line;
  std::getline(in, line);  // heading
  std::map<std::string, Hill> hills;
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    std::string id;
    Hill hill{};
    fields >> id >> hill.relief >> hill.axmax >> hill.expo >> hill.scale;
    hills[id] = hill;
  }
  return hills;
}

// The last value of "NAME    =" in a listing: the parameter values found.
double listed_value(const std::string& listing, const std::string& name) {
  const std::string key = " " + name + " ";
  double value = NAN;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(key);
    const auto equals = line.find('=');
    if (at != std::string::npos && equals != std::string::npos && at < equals)
      value = std::stod(line.substr(equals + 1));
  }
  return value;
}

// How far the fitted EXPO and SCALE may lie from the true ones.
//
// Bilinear interpolation reproduces a plane exactly, so its error comes from
// where the surface bends inside a cell. On the smooth flanks that is at most
// h^2/8 times the curvature: below a centimetre for these hills. The centre
// is exact (every hill's top is a cell centre). At the foot, x = AXMAX, the
// slope breaks from g = RELIEF * EXPO / AXMAX / (1 + (AXMAX/SCALE)^EXPO) to
// nothing, and a sample there takes up to g times the distance to the
// farthest of its four cells, half the cell's diagonal d. The lowest sample,
// at the foot, is the base, so every height is lowered by up to delta = g d,
// a relative error delta / RELIEF of 1 to 2.5 % here.
//
// Fitting each hill's exact profile with every height lowered by 1 % of
// RELIEF moved EXPO by 2.0 to 2.5 % and SCALE by 1.9 to 5.2 %, so the
// tolerances are 2.6 and 5.5 times delta / RELIEF, and 0.1 % besides for the
// search's own convergence (on exact heights it lands within 0.01 %). The
// least-squares refinement of tarnfit-batch moves the same, and on exact
// heights lands within 1e-6.
constexpr double kExpoPerHeightError = 2.6;
constexpr double kScalePerHeightError = 5.5;
constexpr double kSearchTolerance = 1e-3;
constexpr double kRefinementTolerance = 1e-5;

struct Tolerance {
  double expo, scale;  // relative
};

Tolerance tolerance(const Hill& hill, double half_diagonal, double convergence) {
  const double foot_slope = hill.relief * hill.expo / hill.axmax / (1.0 + std::pow(hill.axmax / hill.scale, hill.expo));
  const double relative = foot_slope * half_diagonal / hill.relief;
  return {kExpoPerHeightError * relative + convergence, kScalePerHeightError * relative + convergence};
}

// Half the diagonal of a cell of the geographic raster at latitude 47.02:
// 0.00015 by 0.0001 degrees.
double geographic_half_diagonal() {
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  double across = 0.0;
  wgs84.Inverse(47.02, 15.0, 47.02 + 0.0001, 15.0 + 0.00015, across);
  return across / 2.0;
}

struct FieldCase {
  const char* raster;
  const char* centres;
  std::vector<std::string> options;
  double half_diagonal;
  const char* crs;
};

std::vector<FieldCase> field_cases() {
  return {
      {"field-utm.tif", "hills-utm.csv", {}, 5.0 * std::sqrt(2.0), "EPSG:32633"},
      // Steps of 10 m, so that the last sample is at AXMAX (the default step
      // would be one cell, 11.1 m).
      {"field-lonlat.tif", "hills-lonlat.csv", {"--step", "10"}, geographic_half_diagonal(), "EPSG:4326"},
  };
}

TEST(HillField, TarnfitRecoversEveryHillFromTheMeanProfiles) {
  const auto truth = read_truth();
  ASSERT_EQ(truth.size(), 6u);
  for (const FieldCase& c : field_cases()) {
    SCOPED_TRACE(c.raster);
    ScratchDir dir;
    std::vector<std::string> arguments{
        kField + "/" + c.raster, "--centres", kField + "/" + c.centres, "--average", "--inp", "profiles"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto made = testing::run_profile(arguments, dir.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    for (const auto& [id, hill] : truth) {
      SCOPED_TRACE(id);
      ScratchDir run;
      tarnfit::testing::write_file(run.file("tarnfit.inp"), read_file(dir.file("profiles/" + id + "_mean.inp")));
      const auto fitted = tarnfit::testing::run_tarnfit(run.path());
      ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
      const std::string listing = read_file(run.file("tarnfit.lst"));
      ASSERT_NE(listing.find("NORMAL RETURN"), std::string::npos);
      const double expo = listed_value(listing, "EXPO");
      const double scale = listed_value(listing, "SCALE");
      const Tolerance allowed = tolerance(hill, c.half_diagonal, kSearchTolerance);
      EXPECT_NEAR(expo, hill.expo, allowed.expo * hill.expo);
      EXPECT_NEAR(scale, hill.scale, allowed.scale * hill.scale);
      EXPECT_EQ(listed_value(listing, "AXMAX"), hill.axmax);
    }
  }
}

// The long-form CSV of every line and of every hill's mean, fitted by
// tarnfit-batch: the refined EXPO and SCALE of each profile lie within the
// same tolerance (each line's foot has the same bound as the mean's). The
// summary places each hill at its centre, in the raster's reference system,
// with the radius it was sampled to.
TEST(HillField, TarnfitBatchRecoversEveryHillFromTheCsv) {
  const auto truth = read_truth();
  for (const FieldCase& c : field_cases()) {
    SCOPED_TRACE(c.raster);
    ScratchDir dir;
    for (const char* form : {"lines", "means"}) {
      std::vector<std::string> arguments{kField + "/" + c.raster, "--centres", kField + "/" + c.centres, "-o",
                                         std::string(form) + ".csv"};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      if (std::string(form) == "means") arguments.push_back("--average");
      const auto made = testing::run_profile(arguments, dir.path());
      ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    const auto fitted =
        tarnfit::testing::run_program(TARNFIT_BATCH_BINARY, dir.path(),
                                      std::vector<std::string>{"--profile-column", "profile", "lines.csv", "means.csv",
                                                               "-o", "results.csv", "--summary", "hills.csv"});
    ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
    const auto centres = testing::read_table(read_file(kField + "/" + c.centres));
    const auto hills = testing::read_table(read_file(dir.file("hills.csv")));
    // The lines of all hills come first, then the means: each hill twice.
    ASSERT_EQ(hills.size(), 2 * centres.size());
    for (std::size_t i = 0; i < hills.size(); ++i) {
      const auto& centre = centres[i % centres.size()];
      const auto& hill = hills[i];
      SCOPED_TRACE(hill.at("hill"));
      EXPECT_EQ(hill.at("hill"), centre.at("id"));
      EXPECT_EQ(std::stod(hill.at("x")), std::stod(centre.count("x") ? centre.at("x") : centre.at("lon")));
      EXPECT_EQ(std::stod(hill.at("y")), std::stod(centre.count("y") ? centre.at("y") : centre.at("lat")));
      EXPECT_EQ(hill.at("crs"), c.crs);
      EXPECT_EQ(hill.at("radius"), centre.at("radius"));
      EXPECT_EQ(hill.at("profiles"), i < centres.size() ? "8" : "1");
    }
    const auto rows = testing::read_table(read_file(dir.file("results.csv")));
    ASSERT_EQ(rows.size(), truth.size() * 9);  // 8 azimuths and the mean
    for (const auto& row : rows) {
      const std::string& profile = row.at("profile");
      SCOPED_TRACE(profile);
      const Hill& hill = truth.at(profile.substr(0, profile.find('/')));
      EXPECT_EQ(row.at("search_code"), "2");
      EXPECT_EQ(row.at("flags"), "");
      EXPECT_EQ(std::stod(row.at("axmax")), hill.axmax);
      const Tolerance allowed = tolerance(hill, c.half_diagonal, kRefinementTolerance);
      EXPECT_NEAR(std::stod(row.at("expo")), hill.expo, allowed.expo * hill.expo);
      EXPECT_NEAR(std::stod(row.at("scale")), hill.scale, allowed.scale * hill.scale);
    }
  }
}

// The centres file of a field case with its radii left empty, but for hill
// `keep`'s, which is `kept` metres.
std::string centres_without_radii(const FieldCase& c, const std::string& keep, double kept) {
  std::istringstream in(read_file(kField + "/" + c.centres));
  std::string text;
  std::getline(in, text);  // the heading
  text += "\n";
  for (std::string line; std::getline(in, line);) {
    text += line.substr(0, line.rfind(',') + 1);
    if (line.rfind(keep + ",", 0) == 0) text += std::to_string(kept);
    text += "\n";
  }
  return text;
}

// The last distance of each profile of a CSV, by profile name.
std::map<std::string, double> profile_ends(const std::string& csv) {
  std::map<std::string, double> ends;
  for (const auto& record : testing::read_table(csv)) ends[record.at("profile")] = std::stod(record.at("distance"));
  return ends;
}

// Each line of a --lines layer ends at the distance of its profile's last
// sample from its centre: on the plane, or along the geodesic through its
// vertices on a geographic raster.
void expect_lines_end_on_their_profiles(const std::string& path, const std::map<std::string, double>& ends,
                                        bool geographic) {
  GDALAllRegister();
  GDALDataset* file = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
  ASSERT_NE(file, nullptr);
  OGRLayer* lines = file->GetLayerByName("lines");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->GetFeatureCount(), static_cast<GIntBig>(ends.size()));
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  for (auto& feature : *lines) {
    const std::string profile = feature->GetFieldAsString("profile");
    SCOPED_TRACE(profile);
    const OGRLineString* line = feature->GetGeometryRef()->toLineString();
    const int last = line->getNumPoints() - 1;
    double length = std::hypot(line->getX(last) - line->getX(0), line->getY(last) - line->getY(0));
    if (geographic) {
      wgs84.Inverse(line->getY(0), line->getX(0), line->getY(last), line->getX(last), length);
      // Every vertex lies on the geodesic, in order.
      double before = 0.0;
      for (int k = 1; k <= last; ++k) {
        double along = 0.0;
        wgs84.Inverse(line->getY(0), line->getX(0), line->getY(k), line->getX(k), along);
        EXPECT_NEAR(along, length * k / last, 1e-6);
        EXPECT_GT(along, before);
        before = along;
      }
    }
    EXPECT_NEAR(length, ends.at(profile), 1e-6);
    EXPECT_EQ(feature->GetFieldAsDouble("length"), ends.at(profile));
  }
  GDALClose(GDALDataset::ToHandle(file));
}

// --radius auto ends every line of a hill at the hill's foot, found from its
// mean profile: within a step and half a cell's diagonal of the AXMAX each
// hill was made with (the sample at AXMAX interpolates across the break of
// slope). A hill's own radius stays; a reach too short for the foot ends the
// lines at the reach, with a warning for each hill.
TEST(HillField, RadiusAutoEndsEachHillAtItsFoot) {
  const auto truth = read_truth();
  constexpr double kStep = 10.0;  // the UTM field's cell, and the step given on the geographic one
  for (const FieldCase& c : field_cases()) {
    SCOPED_TRACE(c.raster);
    ScratchDir dir;
    tarnfit::testing::write_file(dir.file("centres.csv"), centres_without_radii(c, "H4", 250.0));
    std::vector<std::string> arguments{kField + "/" + c.raster, "--centres", "centres.csv", "--radius", "auto"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    std::vector<std::string> with_lines = arguments;
    with_lines.insert(with_lines.end(), {"--lines", "lines.gpkg"});
    const auto made = testing::run_profile(with_lines, dir.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const auto ends = profile_ends(made.out);
    expect_lines_end_on_their_profiles(dir.file("lines.gpkg"), ends, c.raster == std::string("field-lonlat.tif"));
    ASSERT_EQ(ends.size(), truth.size() * 8);
    for (const auto& [id, hill] : truth) {
      SCOPED_TRACE(id);
      const double radius = ends.at(id + "/az000.0");
      if (id == "H4") {
        EXPECT_NEAR(radius, 250.0, 1e-9);
      } else {
        EXPECT_NEAR(radius, hill.axmax, kStep + c.half_diagonal);
      }
      for (const char* azimuth : {"045.0", "090.0", "135.0", "180.0", "225.0", "270.0", "315.0"}) {
        EXPECT_EQ(ends.at(id + "/az" + azimuth), radius);
      }
    }

    arguments.insert(arguments.end(), {"--max-radius", "200", "--average"});
    const auto short_reach = testing::run_profile(arguments, dir.path());
    ASSERT_EQ(short_reach.exit_status, 0) << short_reach.err;
    EXPECT_EQ(testing::lines_of(short_reach.err).size(), truth.size() - 1);
    EXPECT_NE(short_reach.err.find("tarnfit-profile: warning: hill H1: its mean profile still falls at 200 m"),
              std::string::npos)
        << short_reach.err;
    for (const auto& [profile, end] : profile_ends(short_reach.out)) {
      EXPECT_NEAR(end, profile == "H4/mean" ? 250.0 : 200.0, 1e-9) << profile;
    }
  }
}

// The files of --inp hold the profiles that tarnfit-batch makes from the CSV,
// point for point and start value for start value; only the title differs,
// which names the raster.
TEST(HillField, InpFilesAreTheProfilesTarnfitBatchMakes) {
  ScratchDir dir;
  const std::string raster = kField + "/field-utm.tif";
  const std::string centres = kField + "/hills-utm.csv";
  ASSERT_EQ(testing::run_profile({raster, "--centres", centres, "-o", "lines.csv"}, dir.path()).exit_status, 0);
  ASSERT_EQ(testing::run_profile({raster, "--centres", centres, "--inp", "inp"}, dir.path()).exit_status, 0);
  const auto batch = tarnfit::testing::run_program(
      TARNFIT_BATCH_BINARY, dir.path(),
      std::vector<std::string>{"--profile-column", "profile", "lines.csv", "--listings", "listings", "-o", "r.csv"});
  ASSERT_EQ(batch.exit_status, 0) << batch.err;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("inp"))) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto ours = testing::lines_of(read_file(entry.path().string()));
    auto theirs = testing::lines_of(read_file(dir.file("listings/" + name)));
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours[0], name.substr(0, name.size() - 4).replace(name.find('_'), 1, "/") + " from field-utm.tif");
    ours.erase(ours.begin());
    theirs.erase(theirs.begin());
    EXPECT_EQ(ours, theirs);
    ++compared;
  }
  EXPECT_EQ(compared, 48);
}

}  // namespace
}  // namespace tarnfit::dem
