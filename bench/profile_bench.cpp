// The speed of tarnfit-profile on a large raster: 1,000 hills by 8 azimuths
// on a 10,000 by 10,000 tiled GeoTIFF that this program makes (400 MB of
// single-precision cells, 10 m each), in a scratch folder it removes again.
// Runs the built program several times and reports the wall time and the
// peak resident memory of each run.
//
//   tarnfit_profile_bench [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "big_raster.h"
#include "child_run.h"

namespace {

using tarnfit::bench::kCell;
using tarnfit::bench::kNorth;
using tarnfit::bench::kSide;
using tarnfit::bench::kTile;
using tarnfit::bench::kWest;
constexpr int kHills = 1000;
// The variants pass this radius as the text 500, and the printed heading has its 51 samples a line
// as text too (500 m in steps of the 10 m cell, plus the centre), so a new radius must be changed
// in all of them.
constexpr double kRadius = 500.0;

// The margin of radius plus one cell keeps each centre 510 to 99,490 m from the west and north
// edges of the 100 km raster, so a 500 m line in any direction stays inside it. The fixed seed
// gives every variant and run the same hills.
void make_centres(const std::string& path) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> across(kRadius + kCell, kSide * kCell - kRadius - kCell);
  std::ofstream out(path);
  out << "id,x,y\n";
  // The default six digits would write a northing of 5234567.8 as 5.23457e+06, over 2 m off.
  out.precision(12);
  for (int i = 0; i < kHills; ++i)
    out << "B" << i << ',' << kWest + across(random) << ',' << kNorth - across(random) << '\n';
}

using tarnfit::bench::RunFigures;

RunFigures run(const std::vector<std::string>& arguments) {
  return tarnfit::bench::run_child(TARNFIT_PROFILE_BINARY, arguments);
}

}  // namespace

int main(int argc, char** argv) {
  // At least one run, since the report reads the first and last figures; text that is no number
  // counts as 0 and so becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarnfit-profile-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  const std::string raster = (dir / "big.tif").string();
  const std::string centres = (dir / "hills.csv").string();
  const auto made = std::chrono::steady_clock::now();
  tarnfit::bench::make_big_raster(raster, 0.0f);
  make_centres(centres);
  std::printf("raster %d x %d cells, tiles %d x %d, %.0f MB, made in %.1f s\n", kSide, kSide, kTile, kTile,
              static_cast<double>(std::filesystem::file_size(raster)) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  struct Variant {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Variant variants[] = {
      {"CSV of 8,000 profiles", {raster, "--centres", centres, "--radius", "500"}},
      {"CSV of 1,000 mean profiles", {raster, "--centres", centres, "--radius", "500", "--average"}},
      {"8,000 tarnfit.inp files", {raster, "--centres", centres, "--radius", "500", "--inp", (dir / "inp").string()}},
  };
  std::printf("%d hills x 8 azimuths, radius %.0f m, step one cell (51 samples a line); %d runs each\n", kHills,
              kRadius, runs);
  for (const Variant& variant : variants) {
    std::vector<RunFigures> figures;
    for (int i = 0; i < runs; ++i) {
      // Each run starts without the files of the last one, removed outside the timed part; without
      // --inp there is nothing to remove.
      std::filesystem::remove_all(dir / "inp");
      figures.push_back(run(variant.arguments));
    }
    // Once sorted by time, the middle entry serves as the median: the third of 5 runs, the slower
    // middle one of 4.
    std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    long peak = 0;
    for (const auto& f : figures) peak = std::max(peak, f.peak_kib);
    std::printf("%-28s median %.3f s, fastest %.3f s, slowest %.3f s, peak resident %.1f MiB\n", variant.name,
                figures[figures.size() / 2].seconds, figures.front().seconds, figures.back().seconds,
                static_cast<double>(peak) / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
