// From the synthetic hill field of examples/hill-field to fitted hills: the
// mean profile of each hill, written as a tarnfit.inp-form file, fitted by
// tarnfit, gives back the EXPO and SCALE the hill was made from, on the
// projected and on the geographic raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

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
    if (at != std::string::npos && equals != std::string::npos && at < equals) value = std::stod(line.substr(equals + 1));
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
// search's own convergence (on exact heights it lands within 0.01 %).
constexpr double kExpoPerHeightError = 2.6;
constexpr double kScalePerHeightError = 5.5;
constexpr double kSearchTolerance = 1e-3;

struct Tolerance {
  double expo, scale;  // relative
};

Tolerance tolerance(const Hill& hill, double half_diagonal) {
  const double foot_slope = hill.relief * hill.expo / hill.axmax / (1.0 + std::pow(hill.axmax / hill.scale, hill.expo));
  const double relative = foot_slope * half_diagonal / hill.relief;
  return {kExpoPerHeightError * relative + kSearchTolerance, kScalePerHeightError * relative + kSearchTolerance};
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
};

TEST(HillField, TarnfitRecoversEveryHillFromTheMeanProfiles) {
  const auto truth = read_truth();
  ASSERT_EQ(truth.size(), 6u);
  const FieldCase cases[] = {
      {"field-utm.tif", "hills-utm.csv", {}, 5.0 * std::sqrt(2.0)},
      // Steps of 10 m, so that the last sample is at AXMAX (the default step
      // would be one cell, 11.1 m).
      {"field-lonlat.tif", "hills-lonlat.csv", {"--step", "10"}, geographic_half_diagonal()},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.raster);
    ScratchDir dir;
    std::vector<std::string> arguments{kField + "/" + c.raster, "--centres", kField + "/" + c.centres, "--average", "--inp", "profiles"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto made = testing::run_profile(arguments, dir.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    for (const auto& [id, hill] : truth) {
      SCOPED_TRACE(id);
      ScratchDir run;
      tarnfit::testing::write_file(run.file("tarnfit.inp"), read_file(dir.file("profiles/" + id + "-mean.inp")));
      const auto fitted = tarnfit::testing::run_tarnfit(run.path());
      ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
      const std::string listing = read_file(run.file("tarnfit.lst"));
      ASSERT_NE(listing.find("NORMAL RETURN"), std::string::npos);
      const double expo = listed_value(listing, "EXPO");
      const double scale = listed_value(listing, "SCALE");
      const Tolerance allowed = tolerance(hill, c.half_diagonal);
      EXPECT_NEAR(expo, hill.expo, allowed.expo * hill.expo);
      EXPECT_NEAR(scale, hill.scale, allowed.scale * hill.scale);
      EXPECT_EQ(listed_value(listing, "AXMAX"), hill.axmax);
    }
  }
}

}  // namespace
}  // namespace tarnfit::dem
