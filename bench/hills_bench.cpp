// The speed and memory of tarnfit-hills on a 10,000 by 10,000 raster that this
// program makes (400 MB of single-precision cells, 10 m each, in a scratch
// folder it removes again): rolling ground with cones and fixed-seed noise of
// a few decimetres, so that the sweep meets millions of small summits. Runs
// the built program on one core several times at two prominences and reports
// the wall time, the peak resident memory, and that memory over the cells
// beside the memory of `tarnfit-hills --version` (GDAL and its libraries).
//
//   tarnfit_hills_bench [RUNS]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

namespace {

constexpr int kSide = 10000;
constexpr int kTile = 256;
constexpr double kCell = 10.0;

void make_raster(const std::string& path) {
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
  double geotransform[6] = {400000.0, kCell, 0, 5300000.0, 0, -kCell};
  dataset->SetGeoTransform(geotransform);
  OGRSpatialReference crs;
  crs.importFromEPSG(32633);
  dataset->SetSpatialRef(&crs);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  band->SetNoDataValue(-9999.0);
  std::mt19937 random(21);
  std::normal_distribution<float> noise(0.0f, 0.3f);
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
            static_cast<float>(400.0 + 30.0 * std::sin(x / 2100.0) * std::cos(y / 1700.0) + cone) + noise(random);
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

struct RunFigures {
  double seconds;
  long peak_kib;
};

// Runs tarnfit-hills on the first core this process may use.
RunFigures run(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{TARNFIT_HILLS_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tarnfit-hills failed\n");
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarnfit-hills-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  const std::string raster = (dir / "big.tif").string();
  const auto made = std::chrono::steady_clock::now();
  make_raster(raster);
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
