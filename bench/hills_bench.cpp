// The speed and memory of tarnfit-hills on a 10,000 by 10,000 raster that this
// program makes (400 MB of single-precision cells, 10 m each, in a scratch
// folder it removes again): rolling ground with cones and fixed-seed noise of
// a few decimetres, so that the sweep meets millions of small summits. Runs
// the built program on one core several times at two prominences and reports
// the wall time, the peak resident memory, and that memory over the cells
// beside the memory of `tarnfit-hills --version` (GDAL and its libraries).
//
//   tarnfit_hills_bench [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "big_raster.h"
#include "child_run.h"

namespace {

using tarnfit::bench::kSide;
using tarnfit::bench::kTile;

using tarnfit::bench::RunFigures;

// Runs the program on the first core this process may use.
RunFigures run(const std::vector<std::string>& arguments) {
  return tarnfit::bench::run_child(TARNFIT_HILLS_BINARY, arguments, true);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarnfit-hills-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  const std::string raster = (dir / "big.tif").string();
  const auto made = std::chrono::steady_clock::now();
  tarnfit::bench::make_big_raster(raster, 0.3f);
  std::printf("raster %d x %d cells, tiles %d x %d, %.0f MB, made in %.1f s\n", kSide, kSide, kTile, kTile,
              static_cast<double>(std::filesystem::file_size(raster)) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
  const long baseline = run({"--version"}).peak_kib;
  std::printf("tarnfit-hills --version: peak resident %.1f MiB\n", static_cast<double>(baseline) / 1024.0);
  const double cells = static_cast<double>(kSide) * kSide;
  for (const char* prominence : {"10", "1"}) {
    std::vector<RunFigures> figures;
    for (int i = 0; i < runs; ++i) {
      figures.push_back(run({raster, "--prominence", prominence, "-o", (dir / "summits.csv").string()}));
      std::filesystem::remove(dir / "summits.csv");
    }
    std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    long peak = 0;
    for (const auto& f : figures) peak = std::max(peak, f.peak_kib);
    std::printf(
        "--prominence %-3s median %.2f s, fastest %.2f s, slowest %.2f s, peak resident %.0f MiB, "
        "%.2f bytes a cell beyond --version\n",
        prominence, figures[figures.size() / 2].seconds, figures.front().seconds, figures.back().seconds,
        static_cast<double>(peak) / 1024.0, static_cast<double>(peak - baseline) * 1024.0 / cells);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
