// The speed and memory of tarnfit-hills on a 10,000 by 10,000 raster that this
// program makes (400 MB of single-precision cells, 10 m each, in a scratch
// folder it removes again): rolling ground with cones and fixed-seed noise of
// a few decimetres, so that the sweep meets millions of small summits. Runs
// the built program on one core several times at two prominences and reports
// the wall time, the peak resident memory, and that memory over the cells
// beside the memory of `tarnfit-hills --version` (GDAL and its libraries),
// with the load average of the machine before and after.
//
// Given another tarnfit-hills (a build of an earlier version, say), it runs
// both in interleaved rounds on the same raster, reports each, and says
// whether their summits are the same, byte for byte.
//
//   tarnfit_hills_bench [RUNS [OTHER-TARNFIT-HILLS]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Runs a program on the first core this process may use.
RunFigures run(const std::string& program, const std::vector<std::string>& arguments) {
  return tarnfit::bench::run_child(program, arguments, true);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void report(const std::string& program, const char* prominence, std::vector<RunFigures> figures, long baseline) {
  const double cells = static_cast<double>(kSide) * kSide;
  std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
  long peak = 0;
  for (const auto& f : figures) peak = std::max(peak, f.peak_kib);
  std::printf(
      "%s --prominence %-3s median %.2f s, fastest %.2f s, slowest %.2f s, peak resident %.0f MiB, "
      "%.2f bytes a cell beyond --version\n",
      program.c_str(), prominence, figures[figures.size() / 2].seconds, figures.front().seconds, figures.back().seconds,
      static_cast<double>(peak) / 1024.0, static_cast<double>(peak - baseline) * 1024.0 / cells);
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
  std::vector<std::string> programs{TARNFIT_HILLS_BINARY};
  if (argc > 2) programs.emplace_back(argv[2]);
  std::printf("load average before: %s\n", load_average().c_str());
  std::vector<long> baselines;
  for (const std::string& program : programs) {
    baselines.push_back(run(program, {"--version"}).peak_kib);
    std::printf("%s --version: peak resident %.1f MiB\n", program.c_str(),
                static_cast<double>(baselines.back()) / 1024.0);
  }
  bool same = true;
  for (const char* prominence : {"10", "1"}) {
    std::vector<std::vector<RunFigures>> figures(programs.size());
    std::vector<std::string> summits(programs.size());
    for (int i = 0; i < runs; ++i) {
      for (std::size_t p = 0; p < programs.size(); ++p) {
        const auto output = dir / "summits.csv";
        figures[p].push_back(run(programs[p], {raster, "--prominence", prominence, "-o", output.string()}));
        summits[p] = contents(output);
        std::filesystem::remove(output);
      }
    }
    for (std::size_t p = 0; p < programs.size(); ++p) report(programs[p], prominence, figures[p], baselines[p]);
    if (programs.size() > 1) {
      const bool agree = summits[0] == summits[1];
      same = same && agree;
      std::printf("--prominence %s: the two programs' summits are %s\n", prominence,
                  agree ? "the same, byte for byte" : "NOT the same");
    }
  }
  std::printf("load average after: %s\n", load_average().c_str());
  std::filesystem::remove_all(dir);
  return same ? 0 : 1;
}
