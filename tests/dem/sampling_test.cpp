#include "dem/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <gdal_priv.h>

#include "dem/hills.h"
#include "dem/raster.h"
#include "dem_support.h"

namespace tarnfit::dem {
namespace {

constexpr double kNodata = -9999.0;

// Cells 10 m square on UTM zone 33N, the top left corner at (1000, 2030).
testing::TestRaster three_by_three() {
  return {3, 3, {10, 20, 40, 30, 60, 90, 50, 70, kNodata}, {1000, 10, 0, 2030, 0, -10}, "EPSG:32633", kNodata};
}

Raster open_raster(const std::string& name, const testing::TestRaster& layout) {
  set_up_gdal();
  const std::string path = "/vsimem/" + name + ".tif";
  testing::write_raster(path, layout);
  return Raster(path, 1);
}

// Values worked out by hand: bilinear between cell centres, a cell of zero
// weight not used (so a value beside a no-data cell stays), any used no-data
// cell leaving the sample out.
TEST(Interpolate, BetweenTheFourCellCentresByHand) {
  Raster raster = open_raster("hand", three_by_three());
  struct Case {
    double column, row;
    std::optional<double> value;
  };
  const Case cases[] = {
      {1.5, 1.5, 60.0},            // a cell centre
      {1.0, 1.0, 30.0},            // the middle of four cells: their mean
      {1.25, 0.75, 26.25},         // 0.1875*10 + 0.5625*20 + 0.0625*30 + 0.1875*60
      {0.75, 1.25, 31.25},         // the same with the axes swapped
      {2.5, 0.5, 40.0},            // the corner cell's centre, on the edge of what can be interpolated
      {2.5, 1.5, 90.0},            // beside the no-data cell, which has no weight
      {2.0, 1.5, 75.0},            // halfway along a row, the no-data row below unweighted
      {1.5, 2.5, 70.0},            // the bottom row, the no-data cell beside it unweighted
      {1.75, 2.5, std::nullopt},   // a quarter of the no-data cell
      {2.25, 2.25, std::nullopt},  // most of the no-data cell
  };
  for (const Case& c : cases) {
    const Pixel pixel{c.column, c.row};
    ASSERT_TRUE(raster.interpolable(pixel)) << c.column << "," << c.row;
    const auto value = interpolate(raster, pixel);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.column << "," << c.row;
    if (value) {
      EXPECT_DOUBLE_EQ(*value, *c.value) << c.column << "," << c.row;
    }
  }
  for (const Pixel outside : {Pixel{0.49, 1.0}, Pixel{2.51, 1.0}, Pixel{1.0, 0.4}, Pixel{1.0, 2.6}}) {
    EXPECT_FALSE(raster.interpolable(outside)) << outside.column << "," << outside.row;
  }
}

// GDAL's own bilinear resampling, reading the raster at four times its
// resolution, gives the same values wherever both interpolate.
TEST(Interpolate, AgreesWithGdalBilinearResampling) {
  testing::TestRaster layout{7, 5, {}, {0, 30, 0, 150, 0, -30}, "EPSG:32633", std::nullopt};
  for (int i = 0; i < layout.width * layout.height; ++i)
    layout.values.push_back(std::fmod(i * 37.7, 23.0) + (i % 7) * (i % 7));
  Raster raster = open_raster("gdal", layout);

  GDALDataset* dataset = GDALDataset::Open("/vsimem/gdal.tif", GDAL_OF_RASTER | GDAL_OF_READONLY);
  ASSERT_NE(dataset, nullptr);
  constexpr int kUp = 4;
  const int columns = layout.width * kUp;
  const int rows = layout.height * kUp;
  std::vector<double> resampled(static_cast<std::size_t>(columns * rows));
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_Bilinear;
  ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, layout.width, layout.height, resampled.data(), columns,
                                                rows, GDT_Float64, 0, 0, &extra),
            CE_None);
  GDALClose(GDALDataset::ToHandle(dataset));

  int compared = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Pixel pixel{(c + 0.5) / kUp, (r + 0.5) / kUp};
      if (!raster.interpolable(pixel)) continue;
      const auto value = interpolate(raster, pixel);
      ASSERT_TRUE(value);
      // GDAL resamples a single-precision band in single precision.
      const double gdal = resampled[static_cast<std::size_t>(r * columns + c)];
      EXPECT_NEAR(*value, gdal, 1e-6 * std::max(1.0, std::abs(gdal))) << c << "," << r;
      ++compared;
    }
  }
  EXPECT_GT(compared, layout.width * layout.height);
}

// 5 by 5 cells of 10 m, value 100 + column^2 + 10 row, the hill's centre at
// the centre of cell (2, 2).
testing::TestRaster five_by_five() {
  testing::TestRaster layout{5, 5, {}, {0, 10, 0, 50, 0, -10}, "EPSG:32633", kNodata};
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 5; ++column) layout.values.push_back(100.0 + column * column + 10.0 * row);
  }
  return layout;
}

struct Expected {
  double distance;
  double elevation;
};

void expect_samples(const RadialProfile& profile, const std::vector<Expected>& expected) {
  ASSERT_EQ(profile.samples.size(), expected.size()) << profile.name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(profile.samples[i].distance, expected[i].distance, 1e-9) << profile.name << " " << i;
    EXPECT_NEAR(profile.samples[i].elevation, expected[i].elevation, 1e-9) << profile.name << " " << i;
  }
}

TEST(SampleHill, AlongTheLinesByHand) {
  Raster raster = open_raster("lines", five_by_five());
  const PlacedHill hill{"C", {25.0, 25.0}, 20.0, 5.0};
  const double azimuths[] = {90.0, 0.0};
  const auto profiles = sample_hill(raster, hill, azimuths);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "C/az090.0");
  // East along row 2 (cells 124, 129, 136), halfway between centres at 5 and 15 m.
  expect_samples(profiles[0], {{0, 124}, {5, 126.5}, {10, 129}, {15, 132.5}, {20, 136}});
  // North up column 2: 124, 114, 104 on the centres.
  expect_samples(profiles[1], {{0, 124}, {5, 119}, {10, 114}, {15, 109}, {20, 104}});
  for (const auto& profile : profiles) {
    EXPECT_EQ(profile.nodata, 0);
    EXPECT_EQ(profile.edge_lines, 0);
  }

  // South-west, a diagonal step lands on the centres of cells (1, 3) and (0, 4).
  const PlacedHill diagonal{"D", {25.0, 25.0}, 30.0, 10.0 * std::numbers::sqrt2};
  const double south_west[] = {225.0};
  expect_samples(sample_hill(raster, diagonal, south_west)[0],
                 {{0, 124}, {10 * std::numbers::sqrt2, 131}, {20 * std::numbers::sqrt2, 140}});
}

TEST(SampleHill, ALineLeavingTheRasterStopsAndIsFlagged) {
  Raster raster = open_raster("edge", five_by_five());
  const PlacedHill hill{"C", {25.0, 25.0}, 30.0, 5.0};
  const double east[] = {90.0};
  const auto profile = sample_hill(raster, hill, east)[0];
  // 25 m east is column 5.0, past the last centre (4.5): the line ends at 20 m.
  expect_samples(profile, {{0, 124}, {5, 126.5}, {10, 129}, {15, 132.5}, {20, 136}});
  EXPECT_EQ(profile.edge_lines, 1);
}

TEST(SampleHill, SamplesUsingANoDataCellAreLeftOutAndCounted) {
  // The band's no-data value, and values that are no elevation at all.
  for (const double missing : {kNodata, std::nan(""), HUGE_VAL}) {
    testing::TestRaster layout = five_by_five();
    layout.values[2 * 5 + 3] = missing;  // cell (3, 2), east of the centre
    Raster raster = open_raster("nodata", layout);
    const PlacedHill hill{"C", {25.0, 25.0}, 20.0, 5.0};
    const double east[] = {90.0};
    const auto profile = sample_hill(raster, hill, east)[0];
    // 5, 10 and 15 m use cell (3, 2); the centre and 20 m do not.
    expect_samples(profile, {{0, 124}, {20, 136}});
    EXPECT_EQ(profile.nodata, 3) << missing;
    EXPECT_EQ(profile.edge_lines, 0);
  }
}

// Elevations in the band's units: integer cells scaled and offset; and the
// usual no-data value of a single-precision band, the lowest single-precision
// number, given to fewer digits than it has.
TEST(Interpolate, ScaleOffsetAndNoDataAsTheBandDeclaresThem) {
  testing::TestRaster scaled{2, 1, {1234, -32768}, {0, 10, 0, 10, 0, -10}, "EPSG:32633", -32768.0};
  scaled.floating = false;
  scaled.scale = 0.01;
  scaled.offset = 200.0;
  Raster integers = open_raster("scaled", scaled);
  EXPECT_DOUBLE_EQ(*interpolate(integers, {0.5, 0.5}), 212.34);
  EXPECT_FALSE(interpolate(integers, {1.5, 0.5}));

  const double lowest_float = -3.4028234663852886e38;
  testing::TestRaster floats{2, 1, {5.5, lowest_float}, {0, 10, 0, 10, 0, -10}, "EPSG:32633", -3.40282346638529e38};
  Raster singles = open_raster("floats", floats);
  EXPECT_EQ(*interpolate(singles, {0.5, 0.5}), 5.5);
  EXPECT_FALSE(interpolate(singles, {1.5, 0.5}));
}

TEST(PlaceHills, ACentreOutsideTheInterpolableAreaIsAnError) {
  Raster raster = open_raster("place", five_by_five());
  // Inside the raster's extent, but in the outer half cell: no four cells around it.
  for (const Point centre : {Point{2.0, 25.0}, Point{60.0, 25.0}, Point{25.0, -5.0}}) {
    const std::vector<GivenHill> hills{{"P", centre.x, centre.y, 10.0, "--centre", std::nullopt}};
    try {
      place_hills(raster, hills, {});
      ADD_FAILURE() << centre.x << "," << centre.y << " was placed";
    } catch (const RunError& error) {
      EXPECT_NE(std::string(error.what()).find("is outside the raster"), std::string::npos) << error.what();
    }
  }
  const std::vector<GivenHill> inside{{"P", 5.0, 45.0, std::nullopt, "--centre", std::nullopt}};
  const auto placed = place_hills(raster, inside, {std::nullopt, 40.0, std::nullopt});
  EXPECT_EQ(placed[0].radius, 40.0);
  EXPECT_EQ(placed[0].step, 10.0);  // one cell
}

// A raster in US survey feet: distances stay in metres, a step of one cell is
// 10 ft = 3.048006 m, and 3.048006 m east is one cell east.
TEST(PlaceHills, ConvertsLinearUnitsToMetres) {
  testing::TestRaster layout{4,           4,           std::vector<double>(16, 5.0), {6000000, 10, 0, 2000040, 0, -10},
                             "EPSG:2229", std::nullopt};
  Raster raster = open_raster("feet", layout);
  EXPECT_NEAR(raster.metres_per_unit(), 1200.0 / 3937.0, 1e-12);
  const std::vector<GivenHill> hills{{"F", 6000015, 2000025, 50.0, "--centre", std::nullopt}};
  const auto placed = place_hills(raster, hills, {});
  EXPECT_NEAR(default_step(raster, placed[0].centre), 10 * 1200.0 / 3937.0, 1e-9);
  // The default step: 17 steps of at most a cell end on the radius of 50 m.
  EXPECT_DOUBLE_EQ(placed[0].step, 50.0 / 17.0);
  const Pixel moved = RadialLine(raster, placed[0], 90.0).at(10 * 1200.0 / 3937.0);
  EXPECT_NEAR(moved.column, 2.5, 1e-9);
  EXPECT_NEAR(moved.row, 1.5, 1e-9);
}

// On WGS 84 the meridian from the equator to latitude 1 is 110574.389 m (the
// integral of the meridian's radius of curvature), one degree of longitude
// along the equator 111319.491 m (a times pi / 180).
TEST(RadialLine, FollowsGeodesicsOnAGeographicRaster) {
  testing::TestRaster layout{200,         300,         std::vector<double>(60000, 1.0), {-1, 0.01, 0, 2, 0, -0.01},
                             "EPSG:4326", std::nullopt};
  Raster raster = open_raster("geographic", layout);
  ASSERT_EQ(raster.frame(), Frame::geographic);
  const auto placed = place_hills(raster, {{"G", 0.0, 0.0, 1000.0, "--centre", std::nullopt}}, {});
  // The shorter side of a cell: 0.01 degree of latitude; the radius, shorter
  // than a cell, is the one step.
  EXPECT_NEAR(default_step(raster, placed[0].centre), 1105.74, 0.01);
  EXPECT_EQ(placed[0].step, 1000.0);

  const Pixel north = RadialLine(raster, placed[0], 0.0).at(110574.389);
  EXPECT_NEAR(north.row, 100.0, 1e-4);  // latitude 1
  EXPECT_NEAR(north.column, 100.0, 1e-9);
  const Pixel east = RadialLine(raster, placed[0], 90.0).at(111319.491);
  EXPECT_NEAR(east.column, 200.0, 1e-4);  // longitude 1
  EXPECT_NEAR(east.row, 200.0, 1e-9);
}

TEST(PlaceHills, CentresInAnotherReferenceSystemOrLongitudeConvention) {
  // A longitude of -175 lies on a raster that runs from 170 to 190.
  Raster wrapped =
      open_raster("wrapped", {20, 10, std::vector<double>(200, 1.0), {170, 1, 0, 5, 0, -1}, "EPSG:4326", std::nullopt});
  EXPECT_DOUBLE_EQ(place_hills(wrapped, {{"W", -175.0, 0.0, 1000.0, "--centre", std::nullopt}}, {})[0].centre.x, 185.0);

  // Longitude 15, latitude 0 is (500000, 0) in UTM zone 33N.
  Raster utm = open_raster(
      "utm", {10, 10, std::vector<double>(100, 1.0), {499950, 10, 0, 50, 0, -10}, "EPSG:32633", std::nullopt});
  const auto placed =
      place_hills(utm, {{"U", 15.0, 0.0, 10.0, "--centre", std::nullopt}}, {"EPSG:4326", std::nullopt, std::nullopt});
  EXPECT_NEAR(placed[0].centre.x, 500000.0, 1e-6);
  EXPECT_NEAR(placed[0].centre.y, 0.0, 1e-6);
}

// A geographic raster of the whole globe (36 columns of 10 degrees): a hill
// at longitude 175 has its eastward line go on across the antimeridian,
// without the edge flag, and its samples are those of the same globe stored
// from longitude 0, where that line crosses no edge (the seam is elsewhere:
// between the last column and the first, both read).
TEST(SampleHill, ALineCrossesTheAntimeridianOfARasterAroundTheGlobe) {
  const auto globe = [](double west) {
    testing::TestRaster layout{36, 18, {}, {west, 10, 0, 90, 0, -10}, "EPSG:4326", std::nullopt};
    for (int row = 0; row < 18; ++row) {
      for (int column = 0; column < 36; ++column) {
        const double longitude = west + 10.0 * column + 5.0;
        layout.values.push_back(100.0 + 50.0 * std::sin(longitude * std::numbers::pi / 180.0) + row);
      }
    }
    return layout;
  };
  Raster antimeridian = open_raster("globe-180", globe(-180.0));
  Raster greenwich = open_raster("globe-0", globe(0.0));
  ASSERT_TRUE(antimeridian.wraps());
  const double east[] = {90.0, 60.0};
  const auto crossing = sample_hill(antimeridian, {"H", {175.0, 3.0}, 3000e3, 100e3}, east);
  const auto inside = sample_hill(greenwich, {"H", {175.0, 3.0}, 3000e3, 100e3}, east);
  for (std::size_t a = 0; a < 2; ++a) {
    EXPECT_EQ(crossing[a].edge_lines, 0);
    ASSERT_EQ(crossing[a].samples.size(), 31u);
    ASSERT_EQ(inside[a].samples.size(), 31u);
    for (std::size_t k = 0; k < 31; ++k) {
      EXPECT_NEAR(crossing[a].samples[k].elevation, inside[a].samples[k].elevation, 1e-9) << a << " " << k;
    }
  }
  // A raster short of the whole circle does not wrap: the line stops at its edge.
  Raster part = open_raster(
      "part", {35, 18, std::vector<double>(35 * 18, 1.0), {-180, 10, 0, 90, 0, -10}, "EPSG:4326", std::nullopt});
  EXPECT_FALSE(part.wraps());
  EXPECT_EQ(sample_hill(part, {"H", {165.0, 3.0}, 3000e3, 100e3}, east)[0].edge_lines, 1);
}

TEST(MeanProfile, MeansOverTheLinesThatHaveASample) {
  RadialProfile north{"H", "H/az000.0", 0.0, {{0, 0, 10, 1}, {1, 5, 8, 1}, {2, 10, 4, 1}}, 1, 0, 0};
  RadialProfile east{"H", "H/az090.0", 90.0, {{0, 0, 10, 1}, {2, 10, 6, 1}}, 1, 1, 0};
  RadialProfile south{"H", "H/az180.0", 180.0, {{0, 0, 10, 1}, {1, 5, 6, 1}}, 1, 0, 1};
  const RadialProfile profiles[] = {north, east, south};
  const RadialProfile mean = mean_profile(profiles);
  EXPECT_EQ(mean.name, "H/mean");
  EXPECT_EQ(mean.lines, 3);
  EXPECT_EQ(mean.nodata, 1);
  EXPECT_EQ(mean.edge_lines, 1);
  ASSERT_EQ(mean.samples.size(), 3u);
  EXPECT_EQ(mean.samples[0].elevation, 10.0);
  EXPECT_EQ(mean.samples[0].lines, 3);
  EXPECT_EQ(mean.samples[1].elevation, 7.0);
  EXPECT_EQ(mean.samples[1].lines, 2);
  EXPECT_EQ(mean.samples[2].distance, 10.0);
  EXPECT_EQ(mean.samples[2].elevation, 5.0);
}

TEST(Azimuths, CountsListsAndNames) {
  EXPECT_EQ(parse_azimuths("4"), (std::vector<double>{0, 90, 180, 270}));
  EXPECT_EQ(parse_azimuths("90.0"), (std::vector<double>{90}));
  EXPECT_EQ(parse_azimuths("-90,360,45.25"), (std::vector<double>{270, 0, 45.25}));
  EXPECT_EQ(parse_azimuths("3").size(), 3u);
  EXPECT_EQ(azimuth_name(0.0), "az000.0");
  EXPECT_EQ(azimuth_name(45.25), "az045.3");
  EXPECT_EQ(azimuth_name(359.96), "az000.0");
  EXPECT_EQ(azimuth_name(7.5), "az007.5");
  for (const char* bad : {"0", "3601", "", "north", "10,", "10,10.01", "1e999"}) {
    EXPECT_THROW(parse_azimuths(bad), RunError) << bad;
  }
}

}  // namespace
}  // namespace tarnfit::dem
