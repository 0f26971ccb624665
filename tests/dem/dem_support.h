// Small rasters made for the tests, and tarnfit-profile run with arguments.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tarnfit::dem::testing {

struct TestRaster {
  int width = 0;
  int height = 0;
  std::vector<double> values;            // row by row from the top
  std::array<double, 6> geotransform{};  // GDAL's: x0, dx, rotation, y0, rotation, dy
  std::string crs;                       // "EPSG:32633", WKT, ...; empty for none
  std::optional<double> nodata;
  bool floating = true;  // Float32; otherwise Int16
  bool wide = false;     // Float64 in place of Float32
  int tile = 0;          // tiled and deflated in tiles of this side when above 0
  double scale = 1.0;    // the band's scale and offset: elevation = scale * value + offset
  double offset = 0.0;
};

// Overwrites the compressed bytes of tile (column, row) of a tiled GeoTIFF,
// so that reading it fails.
void damage_tile(const std::string& path, int column, int row);

// Writes the raster as a GeoTIFF (a "/vsimem/..." path keeps it in memory).
void write_raster(const std::string& path, const TestRaster& layout);

// Runs the built tarnfit-profile with these arguments in `dir`.
tarnfit::testing::ProcessResult run_profile(const std::vector<std::string>& arguments, const std::string& dir);

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text);

// The rows of a CSV table (no quoted commas), each a map from heading to value.
std::vector<std::map<std::string, std::string>> read_table(const std::string& text);

}  // namespace tarnfit::dem::testing
