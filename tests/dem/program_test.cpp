// tarnfit-profile as a user runs it: its outputs, and one line and status 2
// for each kind of bad input, leaving no output file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <utility>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "dem_support.h"
#include "support/child_process.h"

namespace tarnfit::dem {
namespace {

using tarnfit::testing::file_exists;
using tarnfit::testing::read_file;
using tarnfit::testing::ScratchDir;
using testing::lines_of;
using testing::run_profile;

// A straight-sided cone on 21 by 21 cells of 10 m: 100 m high on the centre
// cell (10, 10), falling 1 m per metre to the plain at 0.
void write_cone(const std::string& path, const std::string& crs = "EPSG:32633") {
  testing::TestRaster layout{21, 21, {}, {500000, 10, 0, 5000210, 0, -10}, crs, -9999.0};
  for (int row = 0; row < 21; ++row) {
    for (int column = 0; column < 21; ++column) {
      layout.values.push_back(std::max(0.0, 100.0 - 10.0 * std::hypot(column - 10, row - 10)));
    }
  }
  testing::write_raster(path, layout);
}

constexpr const char* kCentre = "500105,5000105";

TEST(ProfileProgram, WritesTheLongFormCsv) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  const auto result =
      run_profile({"cone.tif", "--centre", kCentre, "--id", "K", "--radius", "30", "--azimuths", "0,90"}, dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      result.out,
      "profile,distance,elevation,flags,hill,azimuth,base,x,y,crs,radius\n"
      "K/az000.0,0,100,,K,0,,500105,5000105,EPSG:32633,30\nK/az000.0,10,90,,K,0,,500105,5000105,EPSG:32633,30\n"
      "K/az000.0,20,80,,K,0,,500105,5000105,EPSG:32633,30\nK/az000.0,30,70,,K,0,,500105,5000105,EPSG:32633,30\n"
      "K/az090.0,0,100,,K,90,,500105,5000105,EPSG:32633,30\nK/az090.0,10,90,,K,90,,500105,5000105,EPSG:32633,30\n"
      "K/az090.0,20,80,,K,90,,500105,5000105,EPSG:32633,30\nK/az090.0,30,70,,K,90,,500105,5000105,EPSG:32633,30\n");

  // The mean of the four cardinal lines, as a new file; 150 m is off the raster.
  const auto mean = run_profile({"cone.tif", "--centre", kCentre, "--radius", "150", "--step", "50", "--azimuths", "4",
                                 "--average", "-o", "mean.csv"},
                                dir.path());
  ASSERT_EQ(mean.exit_status, 0) << mean.err;
  EXPECT_EQ(mean.out, "");
  EXPECT_EQ(read_file(dir.file("mean.csv")),
            "profile,distance,elevation,flags,hill,azimuth,base,x,y,crs,radius\n"
            "hill/mean,0,100,edge=4,hill,,,500105,5000105,EPSG:32633,150\nhill/"
            "mean,50,50,edge=4,hill,,,500105,5000105,EPSG:32633,150\n"
            "hill/mean,100,0,edge=4,hill,,,500105,5000105,EPSG:32633,150\n");
}

// The join columns carry the centre where it was sampled (after --snap) and
// the hill's own base and radius; a raster without a reference system leaves
// crs empty.
TEST(ProfileProgram, TheJoinColumnsHoldTheSampledCentreAndTheHillsBase) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  write_cone(dir.file("plain.tif"), "");
  tarnfit::testing::write_file(dir.file("hills.csv"), "id,x,y,base\nA,500116,5000094,7.5\nB,500105,5000105,\n");
  struct Case {
    const char* raster;
    std::vector<std::string> extra;
    const char* a_columns;  // the columns after A/mean's flags
  };
  const Case cases[] = {
      {"cone.tif", {"--snap", "20"}, "A,,7.5,500105,5000105,EPSG:32633,20"},
      {"cone.tif", {}, "A,,7.5,500116,5000094,EPSG:32633,20"},
      {"plain.tif", {}, "A,,7.5,500116,5000094,,20"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{c.raster, "--centres", "hills.csv", "--radius", "20", "--azimuths", "4", "--average"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = run_profile(args, dir.path());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string& out = result.out;
    const std::size_t a = out.find("\nA/mean,0,");
    ASSERT_NE(a, std::string::npos) << out;
    const std::size_t end = out.find('\n', a + 1);
    const std::string record = out.substr(a + 1, end - a - 1);
    EXPECT_TRUE(record.ends_with(std::string(",") + c.a_columns)) << c.raster << ": " << record;
    EXPECT_NE(out.find(std::string(",B,,,500105,5000105,") +
                       (c.raster == std::string("plain.tif") ? ",20\n" : "EPSG:32633,20\n")),
              std::string::npos)
        << out;
  }
}

TEST(ProfileProgram, WritesInpFilesThatNeverReplaceOthers) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  const std::vector<std::string> arguments{"cone.tif",   "--centre", kCentre, "--radius", "100",
                                           "--azimuths", "0,180",    "--inp", "profiles"};
  const auto result = run_profile(arguments, dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string north = read_file(dir.file("profiles/hill_az000.0.inp"));
  EXPECT_EQ(lines_of(north).size(), 4u + 11u);
  EXPECT_EQ(lines_of(north)[0], "hill/az000.0 from cone.tif");
  EXPECT_EQ(lines_of(north)[1], "100");  // RELIEF: the centre above the plain
  EXPECT_EQ(lines_of(north)[2], "100");  // AXMAX: the last distance
  EXPECT_EQ(lines_of(north)[5], "10 90");
  EXPECT_TRUE(file_exists(dir.file("profiles/hill_az180.0.inp")));

  // Again into the same folder: the first file exists, so nothing is written
  // and the earlier files stay as they were.
  const auto again = run_profile(
      {"cone.tif", "--centre", kCentre, "--radius", "50", "--azimuths", "0,270", "--inp", "profiles"}, dir.path());
  EXPECT_EQ(again.exit_status, 2);
  EXPECT_EQ(
      again.err,
      "tarnfit-profile: profiles/hill_az000.0.inp: already exists; remove or rename it first (it is never replaced)\n");
  EXPECT_EQ(read_file(dir.file("profiles/hill_az000.0.inp")), north);
  EXPECT_FALSE(file_exists(dir.file("profiles/hill_az270.0.inp")));
}

// A Float64 cell beyond single precision cannot go into a tarnfit.inp: the
// message names the profile that holds it, and no file is left.
TEST(ProfileProgram, AHeightBeyondSinglePrecisionNamesItsProfile) {
  ScratchDir dir;
  testing::TestRaster layout{5, 5, std::vector<double>(25, 100.0), {500000, 10, 0, 5000050, 0, -10}, "EPSG:32633", {}};
  layout.wide = true;
  layout.values[12] = 1e39;  // the centre cell
  testing::write_raster(dir.file("wide.tif"), layout);
  const auto result = run_profile(
      {"wide.tif", "--centre", "500025,5000025", "--id", "W", "--radius", "10", "--azimuths", "0,90", "--inp", "out"},
      dir.path());
  EXPECT_EQ(result.exit_status, 2);
  const auto lines = lines_of(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(
      lines[0].rfind("tarnfit-profile: W/az000.0: a number that is not finite cannot be written to tarnfit.inp", 0), 0u)
      << lines[0];
  if (std::filesystem::exists(dir.file("out"))) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
      EXPECT_NE(entry.path().filename().string().rfind("W_az000.0", 0), 0u) << entry.path();
    }
  }
}

// A raster that is not a GeoTIFF (an ASCII grid) is read with GDAL's other
// drivers: its profiles are those of the same cells in a GeoTIFF.
TEST(ProfileProgram, ARasterInAnotherFormatGivesTheProfilesOfTheSameCellsInAGeoTiff) {
  ScratchDir dir;
  testing::TestRaster layout{21, 21, {}, {500000, 10, 0, 5000210, 0, -10}, "", -9999.0};
  std::string grid = "ncols 21\nnrows 21\nxllcorner 500000\nyllcorner 5000000\ncellsize 10\nNODATA_value -9999\n";
  for (int row = 0; row < 21; ++row) {
    for (int column = 0; column < 21; ++column) {
      const int value =
          row == 3 && column == 10 ? -9999 : std::max(0, 100 - 5 * (std::abs(column - 10) + std::abs(row - 10)));
      layout.values.push_back(value);
      grid += std::to_string(value) + (column == 20 ? "\n" : " ");
    }
  }
  testing::write_raster(dir.file("cone.tif"), layout);
  tarnfit::testing::write_file(dir.file("cone.asc"), grid);
  std::string first;
  for (const char* raster : {"cone.tif", "cone.asc"}) {
    const auto result = run_profile({raster, "--centre", kCentre, "--radius", "80", "--azimuths", "8"}, dir.path());
    ASSERT_EQ(result.exit_status, 0) << raster << ": " << result.err;
    if (first.empty()) {
      first = result.out;
      EXPECT_EQ(lines_of(first).size(), 1u + 8u * 9u - 1u) << first;  // the no-data cell leaves out one sample
    } else {
      EXPECT_EQ(result.out, first) << raster;
    }
  }
}

TEST(ProfileProgram, BadInputGivesOneLineAndStatus2AndNoFile) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  write_cone(dir.file("bare.tif"), "");
  tarnfit::testing::write_file(dir.file("notes.txt"), "not a raster\n");
  tarnfit::testing::write_file(dir.file("two.csv"), "id,x,y\nin,500105,5000105\nout,400000,5000105\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"notes.txt", "--centre", kCentre, "--radius", "50"}, "notes.txt: not a raster that GDAL can read"},
      {{"missing.tif", "--centre", kCentre, "--radius", "50"}, "missing.tif: not a raster that GDAL can read"},
      {{"bare.tif", "--centre", "15,45", "--centre-crs", "EPSG:4326", "--radius", "50"},
       "bare.tif: has no reference system, so centres given in EPSG:4326 cannot be placed on it"},
      {{"cone.tif", "--centre", "0,0", "--radius", "50"},
       "--centre: centre 0,0 of hill hill is outside the raster cone.tif"},
      {{"cone.tif", "--centres", "two.csv", "--radius", "50"},
       "two.csv: line 3: centre 400000,5000105 of hill out is outside the raster cone.tif"},
      {{"cone.tif", "--centre", kCentre, "--radius", "0"}, "--radius: must be a finite number above zero"},
      {{"cone.tif", "--centre", kCentre}, "--centre: hill hill has no radius: give --radius"},
      {{"cone.tif", "--centre", kCentre, "--radius", "50", "--band", "2"},
       "cone.tif: has no band 2 (its bands are 1 to 1)"},
      {{"cone.tif", "--centre", kCentre, "--radius", "50", "--step", "-1"},
       "--step: must be a finite number above zero"},
      {{"cone.tif", "--centre", kCentre, "--radius", "50", "--step", "inf"},
       "--step: must be a finite number above zero"},
      {{"cone.tif", "--centre", kCentre, "--radius", "inf"}, "--radius: must be a finite number above zero"},
      {{"cone.tif", "--centre", "+-5,3", "--radius", "50"}, "--centre: \"+-5,3\" is not two numbers X,Y"},
      {{"cone.tif", "--centre", kCentre, "--radius", "50", "--azimuths", "0,x"},
       "--azimuths: \"x\" is not an azimuth in degrees"},
      {{"cone.tif", "--centre", kCentre, "--radius", "50", "--centre-crs", "EPSG:bogus"},
       "--centre-crs: \"EPSG:bogus\" is not a reference system that GDAL knows"},
      {{"cone.tif", "--radius", "50"}, "give the hills: --centre X,Y or --centres FILE"},
      {{"cone.tif", "--centre", kCentre, "--radius", "automatic"},
       "--radius: must be a finite number above zero, or auto"},
      {{"cone.tif", "--centre", kCentre, "--radius", "auto", "--max-radius", "0"},
       "--max-radius: must be a finite number above zero"},
      {{"cone.tif", "--centre", kCentre, "--radius", "auto", "--foot-slope", "1"},
       "--foot-slope: must lie between 0 and 1"},
      // A corner: the lines to the north and to the west leave the raster at once.
      {{"cone.tif", "--centre", "500005,5000205", "--radius", "auto"},
       "--centre: hill hill: not one step from its centre lies on every line, so its foot cannot be found"},
  };
  for (const Case& c : cases) {
    for (const bool to_folder : {false, true}) {
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.end(), {to_folder ? "--inp" : "-o", to_folder ? "out" : "out.csv"});
      const auto result = run_profile(arguments, dir.path());
      EXPECT_EQ(result.exit_status, 2) << c.message;
      const auto lines = lines_of(result.err);
      ASSERT_EQ(lines.size(), 1u) << result.err;
      EXPECT_EQ(lines[0].rfind("tarnfit-profile: " + c.message, 0), 0u) << lines[0];
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << c.message;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.message;
    }
  }
}

// A profile left without samples is not written, and a warning names it.
TEST(ProfileProgram, AProfileWithoutSamplesIsNamedAndLeftOut) {
  ScratchDir dir;
  testing::TestRaster layout{3, 3, std::vector<double>(9, -9999.0), {0, 10, 0, 30, 0, -10}, "EPSG:32633", -9999.0};
  layout.values[5] = 12.0;  // cell (2, 1), east of the centre
  testing::write_raster(dir.file("holes.tif"), layout);
  const auto result =
      run_profile({"holes.tif", "--centre", "15,15", "--radius", "10", "--azimuths", "0,90"}, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err,
            "tarnfit-profile: warning: hill/az000.0: no samples (2 left out for no-data cells); the profile is not "
            "written\n");
  EXPECT_EQ(
      result.out,
      "profile,distance,elevation,flags,hill,azimuth,base,x,y,crs,radius\nhill/az090.0,10,12,nodata=1,hill,90,,15,"
      "15,EPSG:32633,10\n");
}

// A mosaic of two tiles (a VRT) whose east tile is missing, and a tiled
// GeoTIFF whose east tile is damaged: the west hill reads, the east one does
// not. The east hill's profiles become error records and the run goes on to
// the end, with status 2; the west hill's records are those of a whole raster.
// The message names the cells of the east hill's first line (its centre is
// cell (24, 8), the line runs 3 cells north).
TEST(ProfileProgram, AHillWhoseCellsCannotBeReadGetsErrorRecordsAndTheRunGoesOn) {
  ScratchDir dir;
  testing::TestRaster layout{32,           16,          std::vector<double>(32 * 16, 7.0), {0, 10, 0, 160, 0, -10},
                             "EPSG:32633", std::nullopt};
  for (std::size_t i = 0; i < layout.values.size(); ++i) layout.values[i] += static_cast<double>(i % 13);
  testing::write_raster(dir.file("whole.tif"), layout);
  layout.tile = 16;
  testing::write_raster(dir.file("damaged.tif"), layout);
  testing::damage_tile(dir.file("damaged.tif"), 1, 0);
  // The two halves as tiles of a mosaic; the east one then removed.
  std::string vrt =
      "<VRTDataset rasterXSize=\"32\" rasterYSize=\"16\">\n  <SRS>EPSG:32633</SRS>\n"
      "  <GeoTransform>0, 10, 0, 160, 0, -10</GeoTransform>\n"
      "  <VRTRasterBand dataType=\"Float64\" band=\"1\">\n";
  for (const int half : {0, 1}) {
    testing::TestRaster tile{16, 16, {}, {160.0 * half, 10, 0, 160, 0, -10}, "EPSG:32633", std::nullopt};
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 16; ++column) {
        tile.values.push_back(layout.values[static_cast<std::size_t>(row * 32 + half * 16 + column)]);
      }
    }
    const std::string name = "tile-" + std::to_string(half) + ".tif";
    testing::write_raster(dir.file(name), tile);
    vrt += "    <SimpleSource><SourceFilename relativeToVRT=\"1\">" + name +
           "</SourceFilename><SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"16\" ySize=\"16\"/>"
           "<DstRect xOff=\"" +
           std::to_string(16 * half) + "\" yOff=\"0\" xSize=\"16\" ySize=\"16\"/></SimpleSource>\n";
  }
  vrt += "  </VRTRasterBand>\n</VRTDataset>\n";
  tarnfit::testing::write_file(dir.file("mosaic.vrt"), vrt);
  std::filesystem::remove(dir.file("tile-1.tif"));
  tarnfit::testing::write_file(dir.file("hills.csv"), "west,45,75\neast,245,75\nwest2,55,85\n");

  const std::vector<std::string> hills{"--centres", "hills.csv", "--radius", "30", "--azimuths", "0,90"};
  const auto whole =
      run_profile({"whole.tif", "--centres", "hills.csv", "--radius", "30", "--azimuths", "0,90"}, dir.path());
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  struct Case {
    std::string raster, message;
  };
  for (const Case& c : {Case{"mosaic.vrt", "tile-1.tif"},
                        Case{"damaged.tif", "damaged.tif: cannot read the cells of columns 24 to 25, rows 5 to 9"}}) {
    std::vector<std::string> arguments{c.raster};
    arguments.insert(arguments.end(), hills.begin(), hills.end());
    const auto run = run_profile(arguments, dir.path());
    EXPECT_EQ(run.exit_status, 2) << c.raster;
    const std::vector<std::string> records = lines_of(run.out), expected = lines_of(whole.out);
    std::vector<std::string> west, east;
    for (const std::string& record : records) (record.starts_with("east/") ? east : west).push_back(record);
    std::vector<std::string> expected_west;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(expected_west),
                 [](const std::string& record) { return !record.starts_with("east/"); });
    EXPECT_EQ(west, expected_west) << c.raster << ": the hills that read are not the whole raster's";
    ASSERT_EQ(east.size(), 2u) << run.out;
    EXPECT_TRUE(east[0].starts_with("east/az000.0,,,\"error: ")) << east[0];
    EXPECT_TRUE(east[1].starts_with("east/az090.0,,,\"error: ")) << east[1];
    EXPECT_NE(east[0].find(c.message), std::string::npos) << east[0];
    // In input order: west, east, west2.
    EXPECT_LT(run.out.find("\neast/"), run.out.find("\nwest2/"));
    EXPECT_NE(run.err.find("tarnfit-profile: warning: east: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tarnfit-profile: 1 of 3 hills could not be read\n"), std::string::npos) << run.err;
  }
  // --snap that meets the cells fails only its hill, the same way, even where
  // the hill's own lines read: "edge" (cell (13, 8), lines north and south)
  // looks 40 m east, into the east tile.
  tarnfit::testing::write_file(dir.file("snap.csv"), "west,45,75\nedge,135,75\nwest2,55,85\n");
  const std::vector<std::string> snap{"--centres", "snap.csv", "--radius", "30", "--azimuths", "0,180"};
  std::vector<std::string> unsnapped{"damaged.tif"}, snapped{"whole.tif", "--snap", "40"};
  unsnapped.insert(unsnapped.end(), snap.begin(), snap.end());
  snapped.insert(snapped.end(), snap.begin(), snap.end());
  EXPECT_EQ(run_profile(unsnapped, dir.path()).exit_status, 0) << "the edge hill's lines do not read";
  const auto whole_snapped = run_profile(snapped, dir.path());
  ASSERT_EQ(whole_snapped.exit_status, 0) << whole_snapped.err;
  std::vector<std::string> expected_snapped;
  for (const std::string& record : lines_of(whole_snapped.out)) {
    if (!record.starts_with("edge/")) expected_snapped.push_back(record);
  }
  for (const std::string raster : {"mosaic.vrt", "damaged.tif"}) {
    SCOPED_TRACE(raster);
    snapped[0] = raster;
    const auto run = run_profile(snapped, dir.path());
    EXPECT_EQ(run.exit_status, 2) << run.err;
    std::vector<std::string> others, edge;
    for (const std::string& record : lines_of(run.out)) (record.starts_with("edge/") ? edge : others).push_back(record);
    EXPECT_EQ(others, expected_snapped);
    ASSERT_EQ(edge.size(), 2u) << run.out;
    EXPECT_TRUE(edge[0].starts_with("edge/az000.0,,,\"error: ")) << edge[0];
    EXPECT_TRUE(edge[1].starts_with("edge/az180.0,,,\"error: ")) << edge[1];
    EXPECT_LT(run.out.find("\nedge/"), run.out.find("\nwest2/"));
    EXPECT_EQ(run.err.find("hill edge: centre moved"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tarnfit-profile: warning: edge: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tarnfit-profile: 1 of 3 hills could not be read\n"), std::string::npos) << run.err;
  }
  // The mean profile of the hill is one error record; -o keeps its file; --inp
  // writes the files of the hills that read.
  std::vector<std::string> mean{"mosaic.vrt", "--average", "-o", "mean.csv"};
  mean.insert(mean.end(), hills.begin(), hills.end());
  EXPECT_EQ(run_profile(mean, dir.path()).exit_status, 2);
  const std::string means = read_file(dir.file("mean.csv"));
  EXPECT_NE(means.find("\neast/mean,,,\"error: "), std::string::npos) << means;
  EXPECT_NE(means.find("\nwest2/mean,"), std::string::npos) << means;
  std::vector<std::string> inp{"mosaic.vrt", "--inp", "out"};
  inp.insert(inp.end(), hills.begin(), hills.end());
  EXPECT_EQ(run_profile(inp, dir.path()).exit_status, 2);
  EXPECT_TRUE(file_exists(dir.file("out/west_az000.0.inp")));
  EXPECT_TRUE(file_exists(dir.file("out/west2_az090.0.inp")));
  EXPECT_FALSE(file_exists(dir.file("out/east_az000.0.inp")));
}

// The hills are sampled on threads: the same bytes on any number of them, on a
// projected and on a geographic raster, each hill's lines and their mean.
TEST(ProfileProgram, TheSameOutputOnAnyNumberOfThreads) {
  ScratchDir dir;
  const std::string field = std::string(TARNFIT_EXAMPLES_DIR) + "/hill-field/";
  const std::vector<std::vector<std::string>> runs = {
      {field + "field-utm.tif", "--centres", field + "hills-utm.csv", "--azimuths", "24"},
      {field + "field-lonlat.tif", "--centres", field + "hills-lonlat.csv", "--step", "10", "--average"},
  };
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[0]);
    std::string first;
    for (const char* threads : {"1", "2", "7"}) {
      std::vector<std::string> arguments = run;
      arguments.insert(arguments.end(), {"-j", threads});
      const auto result = run_profile(arguments, dir.path());
      ASSERT_EQ(result.exit_status, 0) << result.err;
      if (first.empty()) {
        first = result.out;
        EXPECT_GT(lines_of(first).size(), 100u);
      } else {
        EXPECT_EQ(result.out, first) << "-j " << threads;
      }
    }
  }
}

// The cells of a GeoTIFF are read ahead, a hill's lines and a --snap search
// in one window (the search in parts of whole rows where it holds more than a
// window); a mosaic is read a window a line, and a search a cell at a time.
// A mosaic of the one GeoTIFF gives the same bytes: profiles, their means and
// the snapped centres (ties of height broken by distance, then row order, in
// a search of 600 x 600 cells, more than one window; no-data cells passed
// over), on one thread and on three.
TEST(ProfileProgram, AGeoTiffReadAheadGivesWhatAMosaicOfItReadWindowByWindowGives) {
  ScratchDir dir;
  constexpr int kSide = 600;
  testing::TestRaster layout{kSide, kSide, {}, {0, 10, 0, 6000, 0, -10}, "EPSG:32633", -9999.0};
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) {
      const bool hole = (column * 31 + row * 17) % 211 == 0;
      layout.values.push_back(hole ? -9999.0 : static_cast<double>((column * 7 + row * 13) % 97) + 0.25 * (row % 3));
    }
  }
  layout.tile = 128;
  testing::write_raster(dir.file("field.tif"), layout);
  tarnfit::testing::write_file(
      dir.file("field.vrt"),
      "<VRTDataset rasterXSize=\"600\" rasterYSize=\"600\">\n  <SRS>EPSG:32633</SRS>\n"
      "  <GeoTransform>0, 10, 0, 6000, 0, -10</GeoTransform>\n"
      "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n    <NoDataValue>-9999</NoDataValue>\n"
      "    <SimpleSource><SourceFilename relativeToVRT=\"1\">field.tif</SourceFilename><SourceBand>1</SourceBand>"
      "</SimpleSource>\n  </VRTRasterBand>\n</VRTDataset>\n");
  tarnfit::testing::write_file(dir.file("hills.csv"),
                               "id,x,y\nmiddle,3005,2995\ncorner,45,5955\nedge,5985,1505\nnear,3105,3095\n");
  const std::vector<std::vector<std::string>> runs = {
      {"--centres", "hills.csv", "--radius", "400", "--azimuths", "12"},
      {"--centres", "hills.csv", "--radius", "250", "--azimuths", "8", "--average", "--snap", "45"},
      {"--centres", "hills.csv", "--radius", "100", "--azimuths", "4", "--snap", "3000"},
  };
  for (const std::vector<std::string>& run : runs) {
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> tiff{"field.tif"}, mosaic{"field.vrt"};
      for (std::vector<std::string>* arguments : {&tiff, &mosaic}) {
        arguments->insert(arguments->end(), run.begin(), run.end());
        arguments->insert(arguments->end(), {"-j", threads});
      }
      const auto read_ahead = run_profile(tiff, dir.path());
      const auto window_by_window = run_profile(mosaic, dir.path());
      SCOPED_TRACE(run.back() + " -j " + threads);
      ASSERT_EQ(read_ahead.exit_status, 0) << read_ahead.err;
      EXPECT_GT(lines_of(read_ahead.out).size(), 12u);
      EXPECT_EQ(read_ahead.out, window_by_window.out);
      EXPECT_EQ(read_ahead.err, window_by_window.err);
      if (run.back() == "3000") {
        EXPECT_NE(read_ahead.err.find("centre moved"), std::string::npos) << read_ahead.err;
      }
    }
  }
}

TEST(ProfileProgram, OptionsVersionAndAnExistingOutput) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  const auto version = run_profile({"--version"}, dir.path());
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("tarnfit-profile ") + TARNFIT_VERSION + "\n");
  const auto help = run_profile({"--help"}, dir.path());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--centres"), std::string::npos);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"cone.tif", "--centre", kCentre, "--radius", "many"},
        std::vector<std::string>{"cone.tif", "--centre", kCentre, "--centres", "c.csv"},
        std::vector<std::string>{"cone.tif", "--centre", kCentre, "--radius", "9", "--base", "min"},
        std::vector<std::string>{"--centre", kCentre}}) {
    const auto result = run_profile(bad, dir.path());
    EXPECT_EQ(result.exit_status, 2) << bad.back();
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("tarnfit-profile: ", 0), 0u) << result.err;
  }

  tarnfit::testing::write_file(dir.file("taken.csv"), "keep me\n");
  const auto taken = run_profile({"cone.tif", "--centre", kCentre, "--radius", "20", "-o", "taken.csv"}, dir.path());
  EXPECT_EQ(taken.exit_status, 2);
  EXPECT_EQ(taken.err,
            "tarnfit-profile: taken.csv: already exists; remove or rename it first (it is never replaced)\n");
  EXPECT_EQ(read_file(dir.file("taken.csv")), "keep me\n");
}

// --lines: each sampled line as a feature of a line layer, from the centre to
// its last sample, named as its profile in the CSV is, in the raster's
// reference system. A line that leaves the raster ends at its last sample
// within it.
TEST(ProfileProgram, TheLinesLayerHoldsEachLineFromTheCentreToItsLastSample) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  // 70 m east of the top: the line to the east reaches the last cell centre at 30 m.
  const std::vector<std::string> hill{"cone.tif", "--centre", "500175,5000105", "--id", "K",
                                      "--radius", "50",       "--azimuths",     "0,90"};
  struct Expected {
    const char* profile;
    double azimuth, end_x, end_y, length;
    int samples;
    const char* flags;
  };
  for (const bool average : {false, true}) {
    SCOPED_TRACE(average ? "--average" : "lines");
    const std::string layer = average ? "means.gpkg" : "lines.gpkg";
    std::vector<std::string> arguments = hill;
    arguments.insert(arguments.end(), {"--lines", layer});
    if (average) arguments.push_back("--average");
    const auto made = run_profile(arguments, dir.path());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const Expected expected[] = {
        {average ? "K/mean" : "K/az000.0", 0.0, 500175.0, 5000155.0, 50.0, 6, ""},
        {average ? "K/mean" : "K/az090.0", 90.0, 500205.0, 5000105.0, 30.0, 4, "edge"},
    };
    GDALAllRegister();
    GDALDataset* file = GDALDataset::Open(dir.file(layer).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
    ASSERT_NE(file, nullptr);
    OGRLayer* lines = file->GetLayerByName("lines");
    ASSERT_NE(lines, nullptr);
    ASSERT_NE(lines->GetSpatialRef(), nullptr);
    EXPECT_STREQ(lines->GetSpatialRef()->GetAuthorityCode(nullptr), "32633");
    ASSERT_EQ(lines->GetFeatureCount(), 2);
    std::size_t i = 0;
    for (auto& feature : *lines) {
      const Expected& e = expected[i++];
      EXPECT_STREQ(feature->GetFieldAsString("profile"), e.profile);
      EXPECT_STREQ(feature->GetFieldAsString("hill"), "K");
      EXPECT_EQ(feature->GetFieldAsDouble("azimuth"), e.azimuth);
      EXPECT_EQ(feature->GetFieldAsDouble("length"), e.length);
      EXPECT_EQ(feature->GetFieldAsInteger64("samples"), e.samples);
      EXPECT_STREQ(feature->GetFieldAsString("flags"), e.flags);
      const OGRLineString* line = feature->GetGeometryRef()->toLineString();
      ASSERT_EQ(line->getNumPoints(), 2);
      EXPECT_EQ(line->getX(0), 500175.0);
      EXPECT_EQ(line->getY(0), 5000105.0);
      EXPECT_NEAR(line->getX(1), e.end_x, 1e-6);
      EXPECT_NEAR(line->getY(1), e.end_y, 1e-6);
    }
    GDALClose(GDALDataset::ToHandle(file));
  }
  // Nothing else is left in the folder: no scratch files of the layers.
  EXPECT_EQ(tarnfit::testing::folder_entries(dir.path()),
            (std::set<std::string>{"cone.tif", "lines.gpkg", "means.gpkg"}));
}

// A layer that cannot be made stops the run before anything is written: one
// line, status 2, no file made and none replaced.
TEST(ProfileProgram, ALinesLayerThatCannotBeMadeWritesNothing) {
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  write_cone(dir.file("bare.tif"), "");
  tarnfit::testing::write_file(dir.file("taken.gpkg"), "keep me\n");
  struct Case {
    std::string raster, lines, message;
  };
  const Case cases[] = {
      {"bare.tif", "l.gpkg", "bare.tif: has no reference system, so its lines cannot be placed in a GeoPackage layer"},
      {"cone.tif", "taken.gpkg", "taken.gpkg: already exists; remove or rename it first (it is never replaced)"},
      {"cone.tif", "l.txt", "--lines: l.txt: a GeoPackage's name ends in .gpkg"},
      {"cone.tif", "missing/l.gpkg", "missing/l.gpkg: cannot create: its folder does not exist"},
  };
  for (const Case& c : cases) {
    const auto result =
        run_profile({c.raster, "--centre", kCentre, "--radius", "20", "--lines", c.lines, "-o", "out.csv"}, dir.path());
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_EQ(result.err, "tarnfit-profile: " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << c.message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("l.gpkg"))) << c.message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("l.txt"))) << c.message;
  }
  EXPECT_EQ(read_file(dir.file("taken.gpkg")), "keep me\n");

  // -o and --lines on one file, by whatever path, are refused before the
  // raster is opened (a missing one here) or anything made.
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_directory_symlink(".", dir.file("here"));
  std::filesystem::create_hard_link(dir.file("taken.gpkg"), dir.file("linked.gpkg"));
  const std::pair<std::string, std::string> same[] = {{"l.gpkg", "l.gpkg"},
                                                      {"l.gpkg", "./l.gpkg"},
                                                      {"l.gpkg", "sub/../l.gpkg"},
                                                      {"l.gpkg", "here/l.gpkg"},
                                                      {"taken.gpkg", "linked.gpkg"}};
  for (const auto& [lines, output] : same) {
    const auto result =
        run_profile({"missing.tif", "--centre", kCentre, "--radius", "20", "--lines", lines, "-o", output}, dir.path());
    EXPECT_EQ(result.exit_status, 2) << output;
    EXPECT_EQ(result.err, "tarnfit-profile: --lines: " + lines + ": is the file of -o as well\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("l.gpkg"))) << output;
  }
  EXPECT_EQ(read_file(dir.file("taken.gpkg")), "keep me\n");
  // Two files of the same name in two folders are two files.
  const auto apart = run_profile(
      {"cone.tif", "--centre", kCentre, "--radius", "20", "--lines", "l.gpkg", "-o", "sub/l.gpkg"}, dir.path());
  EXPECT_EQ(apart.exit_status, 0) << apart.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("l.gpkg")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("sub/l.gpkg")));
}

// The last writes of a run under a file size limit (ulimit -f): the CSV is
// finished before the layer, so a CSV that cannot be written leaves no layer
// beside it, and a layer that cannot be made leaves the CSV whole. The limits
// lie between the two files' sizes in a run without one.
TEST(ProfileProgram, AFailedLastWriteLeavesNoLayerBesideACsvCutShort) {
  ScratchDir dir;
  const std::string field = std::string(TARNFIT_EXAMPLES_DIR) + "/hill-field/";
  struct Case {
    std::vector<std::string> lines;
    bool csv_larger;  // than the layer: the CSV's write fails, otherwise the layer's
  };
  // The CSV of 48 long lines a hill is larger than their layer (and under the
  // 1 MiB that the CSV is written in: all of it at the end); that of two short
  // lines is smaller.
  const Case cases[] = {{{"--azimuths", "48"}, true}, {{"--azimuths", "2", "--radius", "20"}, false}};
  int run_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[1]);
    const std::string name = "run" + std::to_string(++run_number);
    std::vector<std::string> arguments{field + "field-utm.tif", "--centres", field + "hills-utm.csv"};
    arguments.insert(arguments.end(), c.lines.begin(), c.lines.end());
    std::vector<std::string> whole = arguments;
    whole.insert(whole.end(), {"-o", name + "-whole.csv", "--lines", name + "-whole.gpkg"});
    ASSERT_EQ(run_profile(whole, dir.path()).exit_status, 0);
    const auto csv_bytes = std::filesystem::file_size(dir.file(name + "-whole.csv"));
    const auto layer_bytes = std::filesystem::file_size(dir.file(name + "-whole.gpkg"));
    ASSERT_EQ(csv_bytes > layer_bytes, c.csv_larger) << csv_bytes << " " << layer_bytes;
    ASSERT_LT(csv_bytes, std::uintmax_t{1} << 20);

    tarnfit::testing::ChildOptions options;
    options.arguments = arguments;
    options.arguments.insert(options.arguments.end(), {"-o", name + ".csv", "--lines", name + ".gpkg"});
    options.file_size_limit = (csv_bytes + layer_bytes) / 2;
    const auto run = tarnfit::testing::run_child(TARNFIT_PROFILE_BINARY, dir.path(), options);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_FALSE(file_exists(dir.file(name + ".gpkg")));
    if (c.csv_larger) {
      EXPECT_EQ(run.err, "tarnfit-profile: " + name + ".csv: cannot write: File too large\n");
      EXPECT_FALSE(file_exists(dir.file(name + ".csv")));
    } else {
      EXPECT_TRUE(run.err.ends_with("; the profiles are written, the layer is not\n")) << run.err;
      EXPECT_TRUE(read_file(dir.file(name + ".csv")) == read_file(dir.file(name + "-whole.csv"))) << "a CSV cut short";
    }
  }
  // No scratch folder of a layer is left.
  EXPECT_EQ(
      tarnfit::testing::folder_entries(dir.path()),
      (std::set<std::string>{"run1-whole.csv", "run1-whole.gpkg", "run2-whole.csv", "run2-whole.gpkg", "run2.csv"}));
}

struct SnapCase {
  const char* name;
  std::vector<std::string> snap;  // the option and its distance, or nothing
  const char* first_sample;       // the first record of the profile, with the centre sampled
  const char* note;               // what standard error says
};

void PrintTo(const SnapCase& c, std::ostream* out) { *out << c.name; }

class Snap : public ::testing::TestWithParam<SnapCase> {};

// A centre given two cells east of the cone's top: --snap moves it to the
// highest cell within reach, and says how far.
TEST_P(Snap, MovesTheCentreToTheHighestCellWithinReach) {
  const SnapCase& c = GetParam();
  ScratchDir dir;
  write_cone(dir.file("cone.tif"));
  std::vector<std::string> arguments{"cone.tif", "--centre", "500125,5000105", "--radius", "10", "--azimuths", "90.0"};
  arguments.insert(arguments.end(), c.snap.begin(), c.snap.end());
  const auto result = run_profile(arguments, dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out).at(1), c.first_sample);
  EXPECT_EQ(result.err, c.note);
}

INSTANTIATE_TEST_SUITE_P(
    ProfileProgram, Snap,
    ::testing::Values(
        SnapCase{"none", {}, "hill/az090.0,0,80,,hill,90,,500125,5000105,EPSG:32633,10", ""},
        SnapCase{"to_the_top",
                 {"--snap", "30"},
                 "hill/az090.0,0,100,,hill,90,,500105,5000105,EPSG:32633,10",
                 "tarnfit-profile: note: hill hill: centre moved 20 m to the highest cell within 30 m\n"},
        SnapCase{"short_of_the_top",
                 {"--snap", "15"},
                 "hill/az090.0,0,90,,hill,90,,500115,5000105,EPSG:32633,10",
                 "tarnfit-profile: note: hill hill: centre moved 10 m to the highest cell within 15 m\n"},
        SnapCase{"on_its_cell", {"--snap", "5"}, "hill/az090.0,0,80,,hill,90,,500125,5000105,EPSG:32633,10", ""},
        // Farther than any raster reaches, in more cells than an int counts.
        SnapCase{"beyond_the_raster",
                 {"--snap", "1e30"},
                 "hill/az090.0,0,100,,hill,90,,500105,5000105,EPSG:32633,10",
                 "tarnfit-profile: note: hill hill: centre moved 20 m to the highest cell within 1e+30 m\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnfit::dem
