// tarnfit-hills as a user runs it: the summits of the example hill field, the
// bounds it gives where a col may lie beyond the raster's edge, its
// GeoPackage layer, and one line and status 2 for each kind of bad input,
// leaving no file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "dem_support.h"

namespace tarnfit::hills {
namespace {

using tarnfit::testing::file_exists;
using tarnfit::testing::read_file;
using tarnfit::testing::ScratchDir;
using Row = std::map<std::string, std::string>;

const std::string kField = std::string(TARNFIT_EXAMPLES_DIR) + "/hill-field";

tarnfit::testing::ProcessResult run_hills(const std::vector<std::string>& arguments, const std::string& dir) {
  return tarnfit::testing::run_program(TARNFIT_HILLS_BINARY, dir, arguments);
}

using dem::testing::read_table;

double number(const Row& row, const std::string& column) { return std::stod(row.at(column)); }

// The cells of a raster and where they lie, read with GDAL.
class Cells {
 public:
  explicit Cells(const std::string& path) {
    GDALAllRegister();
    GDALDataset* dataset = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    width_ = dataset->GetRasterXSize();
    height_ = dataset->GetRasterYSize();
    dataset->GetGeoTransform(transform_);
    values_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, width_, height_, values_.data(), width_, height_,
                                                  GDT_Float32, 0, 0, nullptr),
              CE_None);
    GDALClose(GDALDataset::ToHandle(dataset));
  }
  double column_side() const { return std::abs(transform_[1]); }
  double row_side() const { return std::abs(transform_[5]); }

  // The largest height difference between the cell at (x, y) and its neighbours.
  double height_step(double x, double y) const {
    const int column = static_cast<int>(std::floor((x - transform_[0]) / transform_[1]));
    const int row = static_cast<int>(std::floor((y - transform_[3]) / transform_[5]));
    double step = 0.0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int c = column + dx;
        const int r = row + dy;
        if (c >= 0 && r >= 0 && c < width_ && r < height_) step = std::max(step, std::abs(at(c, r) - at(column, row)));
      }
    }
    return step;
  }

 private:
  double at(int column, int row) const {
    return values_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(column)];
  }
  int width_ = 0, height_ = 0;
  double transform_[6]{};
  std::vector<float> values_;
};

struct FieldCase {
  const char* raster;
  const char* truth;
  const char* x;  // the coordinates' headings in the truth file
  const char* y;
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.raster; }

class HillField : public ::testing::TestWithParam<FieldCase> {};

// Every summit of the field within one cell of its true place, no other summit
// above the threshold, the prominence and the elevation within one cell's
// height difference of the true ones, the saddle hill's col where it is, and
// the col of the highest summit alone not known (it has no higher ground in
// the raster). The radius of each hill of the model's shape within a step and
// half a cell's diagonal of its AXMAX, where the slope breaks.
TEST_P(HillField, FindsEverySummitWithItsProminence) {
  const FieldCase& c = GetParam();
  ScratchDir dir;
  const std::string raster = kField + "/" + c.raster;
  const auto result = run_hills({raster, "--prominence", "5"}, dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<Row> found = read_table(result.out);
  const std::vector<Row> truth = read_table(read_file(kField + "/" + c.truth));
  ASSERT_EQ(found.size(), truth.size());
  std::map<std::string, double> axmax;
  for (const Row& hill : read_table(read_file(kField + "/hills-truth.csv")))
    axmax[hill.at("id")] = number(hill, "axmax");

  const Cells cells(raster);
  const double half_diagonal_degrees = std::hypot(cells.column_side(), cells.row_side()) / 2.0;
  double highest = 0.0;
  for (const Row& hill : truth) highest = std::max(highest, number(hill, "elevation"));
  for (const Row& hill : truth) {
    SCOPED_TRACE(hill.at("id"));
    const double x = number(hill, c.x);
    const double y = number(hill, c.y);
    const auto near = [&](const Row& row, const char* column_x, const char* column_y) {
      return std::abs(number(row, column_x) - x) <= cells.column_side() * 1.0001 &&
             std::abs(number(row, column_y) - y) <= cells.row_side() * 1.0001;
    };
    const auto match = std::find_if(found.begin(), found.end(), [&](const Row& row) { return near(row, "x", "y"); });
    ASSERT_NE(match, found.end());
    const Row& summit = *match;
    const double top_step = cells.height_step(number(summit, "x"), number(summit, "y"));
    const double col_step = cells.height_step(number(summit, "col_x"), number(summit, "col_y"));
    EXPECT_NEAR(number(summit, "elevation"), number(hill, "elevation"), top_step + 1e-4);
    EXPECT_NEAR(number(summit, "col_elevation"), number(hill, "col_elevation"), col_step + 1e-4);
    EXPECT_NEAR(number(summit, "prominence"), number(hill, "prominence"), top_step + col_step + 2e-4);
    const bool highest_summit = number(hill, "elevation") == highest;
    EXPECT_EQ(summit.at("flags").find("col_edge") != std::string::npos, highest_summit) << summit.at("flags");
    EXPECT_EQ(summit.at("prominence_max").empty(), highest_summit);
    if (!hill.at(std::string("col_") + c.x).empty()) {
      // The saddle: its point within a cell of the true one.
      EXPECT_LE(std::abs(number(summit, "col_x") - number(hill, std::string("col_") + c.x)),
                cells.column_side() * 1.0001);
      EXPECT_LE(std::abs(number(summit, "col_y") - number(hill, std::string("col_") + c.y)), cells.row_side() * 1.0001);
    }
    if (const auto a = axmax.find(hill.at("id")); a != axmax.end()) {
      const double half_diagonal_metres =
          std::string(c.x) == "x" ? half_diagonal_degrees : half_diagonal_degrees * 111320.0;
      const double step = std::string(c.x) == "x" ? cells.column_side() : cells.row_side() * 110574.0;
      EXPECT_NEAR(number(summit, "radius"), a->second, step + half_diagonal_metres);
      EXPECT_EQ(summit.at("flags").find("radius_capped"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hills, HillField,
                         ::testing::Values(FieldCase{"field-utm.tif", "summits-utm.csv", "x", "y"},
                                           FieldCase{"field-lonlat.tif", "summits-lonlat.csv", "lon", "lat"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.truth[8] == 'u' ? "utm" : "lonlat");
                         });

// Two cones on a plain at 0 on cells of 10 m, 55 by 31 cells: A (20 m,
// falling 2 m a cell) beside the raster's west edge, B (30 m, falling 3 m a
// cell) well inside. A's ground reaches the edge at
// 18 m, above its col on the plain: its col may lie beyond the edge, at most
// at 18 m, so its prominence is at least 2 m and at most 20 m. B's col is not
// known either (no higher ground), but its prominence is at least 30 m.
void write_two_cones(const std::string& path, const std::string& crs = "EPSG:32633") {
  dem::testing::TestRaster layout{55, 31, {}, {500000, 10, 0, 5000310, 0, -10}, crs, -9999.0};
  for (int row = 0; row < 31; ++row) {
    for (int column = 0; column < 55; ++column) {
      const double a = 20.0 - 2.0 * std::hypot(column - 1, row - 15);
      const double b = 30.0 - 3.0 * std::hypot(column - 40, row - 15);
      layout.values.push_back(std::max({0.0, a, b}));
    }
  }
  dem::testing::write_raster(path, layout);
}

TEST(HillsProgram, BoundsTheProminenceWhereTheColMayLieBeyondTheEdge) {
  ScratchDir dir;
  write_two_cones(dir.file("cones.tif"));
  const auto all = run_hills({"cones.tif", "--prominence", "0"}, dir.path());
  ASSERT_EQ(all.exit_status, 0) << all.err;
  const auto rows = read_table(all.out);
  ASSERT_EQ(rows.size(), 2u);
  const Row& b = rows[0];
  const Row& a = rows[1];
  EXPECT_EQ(number(b, "elevation"), 30.0);
  EXPECT_EQ(number(b, "prominence"), 30.0);
  EXPECT_EQ(b.at("prominence_max"), "");
  EXPECT_EQ(number(a, "elevation"), 20.0);
  EXPECT_EQ(number(a, "col_elevation"), 18.0);
  EXPECT_EQ(number(a, "col_x"), 500005.0);  // on the edge
  EXPECT_EQ(number(a, "prominence"), 2.0);
  EXPECT_EQ(number(a, "prominence_max"), 20.0);
  EXPECT_NE(a.at("flags").find("col_edge"), std::string::npos);
  // Kept only where the prominence is known to reach the threshold.
  const auto some = run_hills({"cones.tif", "--prominence", "2.5"}, dir.path());
  ASSERT_EQ(some.exit_status, 0) << some.err;
  EXPECT_EQ(read_table(some.out).size(), 1u);
}

// The layer holds what the CSV holds, in the raster's reference system.
TEST(HillsProgram, WritesAGeoPackagePointLayer) {
  ScratchDir dir;
  const std::string raster = kField + "/field-utm.tif";
  ASSERT_EQ(run_hills({raster, "--prominence", "5", "-o", "summits.csv"}, dir.path()).exit_status, 0);
  const auto made = run_hills({raster, "--prominence", "5", "-o", "summits.gpkg"}, dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto rows = read_table(read_file(dir.file("summits.csv")));
  GDALAllRegister();
  GDALDataset* layer_file = GDALDataset::Open(dir.file("summits.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
  ASSERT_NE(layer_file, nullptr);
  OGRLayer* layer = layer_file->GetLayerByName("summits");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->GetFeatureCount(), static_cast<GIntBig>(rows.size()));
  ASSERT_NE(layer->GetSpatialRef(), nullptr);
  EXPECT_STREQ(layer->GetSpatialRef()->GetAuthorityCode(nullptr), "32633");
  std::size_t i = 0;
  for (auto& feature : *layer) {
    ASSERT_LT(i, rows.size());
    const Row& row = rows[i++];
    EXPECT_STREQ(feature->GetFieldAsString("id"), row.at("id").c_str());
    const auto* point = feature->GetGeometryRef()->toPoint();
    EXPECT_EQ(point->getX(), number(row, "x"));
    EXPECT_EQ(point->getY(), number(row, "y"));
    for (const char* column : {"elevation", "prominence", "col_elevation", "radius", "base"}) {
      EXPECT_EQ(feature->GetFieldAsDouble(column), number(row, column)) << column;
    }
    EXPECT_EQ(feature->IsFieldNull(feature->GetFieldIndex("isolation")), row.at("isolation").empty());
    EXPECT_STREQ(feature->GetFieldAsString("flags"), row.at("flags").c_str());
  }
  GDALClose(GDALDataset::ToHandle(layer_file));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(tarnfit::testing::folder_entries(dir.path()), (std::set<std::string>{"summits.csv", "summits.gpkg"}));
}

// The summits are a centres file for tarnfit-profile: each hill's own radius
// and base (which win over --base 0) make its mean profile, which runs out to
// the foot and stands on the plain there (its last height is the base's
// rounding to single precision away from 0).
TEST(HillsProgram, SummitsAreCentresForTarnfitProfile) {
  ScratchDir dir;
  const std::string raster = kField + "/field-utm.tif";
  ASSERT_EQ(run_hills({raster, "--prominence", "5", "-o", "summits.csv"}, dir.path()).exit_status, 0);
  const auto made = tarnfit::testing::run_program(
      TARNFIT_PROFILE_BINARY, dir.path(),
      std::vector<std::string>{raster, "--centres", "summits.csv", "--average", "--inp", "inp", "--base", "0"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  for (const Row& summit : read_table(read_file(dir.file("summits.csv")))) {
    SCOPED_TRACE(summit.at("id"));
    const auto lines = dem::testing::lines_of(read_file(dir.file("inp/" + summit.at("id") + "_mean.inp")));
    ASSERT_GT(lines.size(), 5u);
    std::istringstream last(lines.back());
    double distance = 0.0, height = 0.0;
    last >> distance >> height;
    EXPECT_NEAR(distance, number(summit, "radius"), 1e-3);
    EXPECT_NEAR(height, 0.0, 1e-4);
    EXPECT_EQ(lines.size(), 4 + static_cast<std::size_t>(std::lround(number(summit, "radius") / 10.0)) + 1);
  }
}

struct BadCase {
  const char* name;
  std::vector<std::string> arguments;  // the raster is "field.tif"
  const char* message;                 // a part of the one line on standard error
};

void write_small(const std::string& path, int width, int height, double value, const std::string& crs) {
  dem::testing::TestRaster layout{width, height, {}, {500000, 10, 0, 5000110, 0, -10}, crs, -9999.0};
  layout.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
  if (width * height > 1 && value != -9999.0) layout.values[1] = value + 1.0;
  dem::testing::write_raster(path, layout);
}

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadInputs : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputs, OneLineStatusTwoAndNoFile) {
  const BadCase& c = GetParam();
  ScratchDir dir;
  write_two_cones(dir.file("cones.tif"));
  write_two_cones(dir.file("no-crs.tif"), "");
  write_small(dir.file("one-cell.tif"), 1, 1, 5.0, "EPSG:32633");
  write_small(dir.file("no-data.tif"), 4, 3, -9999.0, "EPSG:32633");
  const auto result = run_hills(c.arguments, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dem::testing::lines_of(result.err).size(), 1u) << result.err;
  EXPECT_EQ(result.err.rfind("tarnfit-hills: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_EQ(tarnfit::testing::folder_entries(dir.path()),
            (std::set<std::string>{"cones.tif", "no-crs.tif", "one-cell.tif", "no-data.tif"}))
      << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Hills, BadInputs,
    ::testing::Values(
        BadCase{"no_crs_for_a_layer", {"no-crs.tif", "--prominence", "1", "-o", "s.gpkg"}, "has no reference system"},
        BadCase{"negative_prominence", {"cones.tif", "--prominence", "-1", "-o", "s.csv"}, "--prominence: must be 0"},
        BadCase{"no_prominence", {"cones.tif", "-o", "s.csv"}, "give --prominence"},
        BadCase{"window_outside",
                {"cones.tif", "--prominence", "1", "--bounds", "0,0,100,100", "-o", "s.csv"},
                "holds no cell"},
        BadCase{"window_of_one_cell",
                {"cones.tif", "--prominence", "1", "--bounds", "500001,5000101,500009,5000109", "-o", "s.csv"},
                "window holds one cell"},
        BadCase{"one_cell", {"one-cell.tif", "--prominence", "1", "-o", "s.gpkg"}, "raster has one cell"},
        BadCase{
            "all_no_data", {"no-data.tif", "--prominence", "1", "-o", "s.csv"}, "every cell of the raster is no data"},
        BadCase{"existing_output", {"cones.tif", "--prominence", "1", "-o", "one-cell.tif"}, "already exists"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnfit::hills
