// The speed of tarnfit-profile on a large raster: 1,000 hills by 8 azimuths
// on a 10,000 by 10,000 tiled GeoTIFF that this program makes (400 MB of
// single-precision cells, 10 m each), in a scratch folder it removes again.
// Runs the built program several times and reports the wall time and the
// peak resident memory of each run.
//
//   tarnfit_profile_bench [RUNS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

namespace {

constexpr int kSide = 10000;
constexpr int kTile = 256;
constexpr double kCell = 10.0;
constexpr double kWest = 400000.0;
constexpr double kNorth = 5300000.0;
constexpr int kHills = 1000;
constexpr double kRadius = 500.0;

// Rolling ground with a cone on it every few kilometres; written a strip of
// tiles at a time, so the raster is never whole in memory here either.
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
  double geotransform[6] = {kWest, kCell, 0, kNorth, 0, -kCell};
  dataset->SetGeoTransform(geotransform);
  OGRSpatialReference crs;
  crs.importFromEPSG(32633);
  dataset->SetSpatialRef(&crs);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  band->SetNoDataValue(-9999.0);
  std::vector<float> strip(static_cast<std::size_t>(kSide) * kTile);
  for (int y0 = 0; y0 < kSide; y0 += kTile) {
    const int rows = std::min(kTile, kSide - y0);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kSide; ++c) {
        const double x = c * kCell;
        const double y = (y0 + r) * kCell;
        const double cx = std::fmod(x, 3000.0) - 1500.0;
        const double cy = std::fmod(y, 3000.0) - 1500.0;
        const double cone = std::max(0.0, 120.0 - 0.2 * std::hypot(cx, cy));
        strip[static_cast<std::size_t>(r * kSide + c)] =
            static_cast<float>(400.0 + 30.0 * std::sin(x / 2100.0) * std::cos(y / 1700.0) + cone);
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

void make_centres(const std::string& path) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> across(kRadius + kCell, kSide * kCell - kRadius - kCell);
  std::ofstream out(path);
  out << "id,x,y\n";
  out.precision(12);
  for (int i = 0; i < kHills; ++i)
    out << "B" << i << ',' << kWest + across(random) << ',' << kNorth - across(random) << '\n';
}

struct RunFigures {
  double seconds;
  long peak_kib;
};

RunFigures run(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{TARNFIT_PROFILE_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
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
    std::fprintf(stderr, "tarnfit-profile failed\n");
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarnfit-profile-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  const std::string raster = (dir / "big.tif").string();
  const std::string centres = (dir / "hills.csv").string();
  const auto made = std::chrono::steady_clock::now();
  make_raster(raster);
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
      std::filesystem::remove_all(dir / "inp");
      figures.push_back(run(variant.arguments));
    }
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
