// The large raster of the benchmarks: 10,000 by 10,000 single-precision cells
// of 10 m in UTM zone 33N, tiled 256 by 256, uncompressed (400 MB): rolling
// ground with a cone every 3 km, and, where asked, fixed-seed noise. Written a
// strip of tiles at a time, so it is never whole in memory here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace tarnfit::bench {

inline constexpr int kSide = 10000;
inline constexpr int kTile = 256;
inline constexpr double kCell = 10.0;
inline constexpr double kWest = 400000.0;
inline constexpr double kNorth = 5300000.0;

// Noise of standard deviation `noise` metres is added to every cell (none at 0).
inline void make_big_raster(const std::string& path, float noise) {
  GDALAllRegister();
  char** options = nullptr;
  options = CSLSetNameValue(options, "TILED", "YES");
  options = CSLSetNameValue(options, "BLOCKXSIZE", std::to_string(kTile).c_str());
  options = CSLSetNameValue(options, "BLOCKYSIZE", std::to_string(kTile).c_str());
  options = CSLSetNameValue(options, "BIGTIFF", "IF_NEEDED");
  GDALDataset* dataset =
      GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kSide, kSide, 1, GDT_Float32, options);
  CSLDestroy(options);
  if (dataset == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  double geotransform[6] = {kWest, kCell, 0, kNorth, 0, -kCell};
  dataset->SetGeoTransform(geotransform);
  OGRSpatialReference crs;
  crs.importFromEPSG(32633);
  dataset->SetSpatialRef(&crs);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  band->SetNoDataValue(-9999.0);
  std::mt19937 random(21);
  std::normal_distribution<float> scatter(0.0f, 1.0f);
  std::vector<float> strip(static_cast<std::size_t>(kSide) * kTile);
  for (int y0 = 0; y0 < kSide; y0 += kTile) {
    const int rows = std::min(kTile, kSide - y0);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kSide; ++c) {
        const double x = c * kCell;
        const double y = (y0 + r) * kCell;
        const double cone =
            std::max(0.0, 120.0 - 0.2 * std::hypot(std::fmod(x, 3000.0) - 1500.0, std::fmod(y, 3000.0) - 1500.0));
        strip[static_cast<std::size_t>(r) * kSide + static_cast<std::size_t>(c)] =
            static_cast<float>(400.0 + 30.0 * std::sin(x / 2100.0) * std::cos(y / 1700.0) + cone) +
            (noise > 0.0f ? noise * scatter(random) : 0.0f);
      }
    }
    if (band->RasterIO(GF_Write, 0, y0, kSide, rows, strip.data(), kSide, rows, GDT_Float32, 0, 0, nullptr) !=
        CE_None) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  GDALClose(GDALDataset::ToHandle(dataset));
}

}  // namespace tarnfit::bench
