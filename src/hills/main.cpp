// tarnfit-hills: the summits of a digital elevation model, with their
// prominence, key col, isolation and a proposed foot, as a centres file for
// tarnfit-profile or a GeoPackage point layer.
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/options.h"
#include "app/process.h"

#include "dem/foot.h"
#include "dem/output.h"
#include "dem/raster.h"
#include "dem/sampling.h"
#include "driver/exit_status.h"
#include "gis/layer.h"
#include "hills/inventory.h"
#include "hills/output.h"

namespace {

using namespace tarnfit;
using dem::RunError;

constexpr const char* kProgram = "tarnfit-hills";

// Holds the command line as parsed, before any check. An optional that stays empty means the
// option was not given, so a value of 0 stays distinct from no limit. Bounds and azimuths stay
// text until inventory_options parses them.
struct Options {
  std::string dem;
  std::optional<double> prominence;
  std::optional<double> min_height;
  std::optional<double> isolation;
  std::optional<std::string> bounds;
  std::string azimuths = "8";
  double foot_slope = dem::kFootSlopeFraction;
  int band = 1;
  std::optional<std::string> output;
};

// Turns the parsed options into the inventory's settings, throwing RunError at the first bad one.
// It touches no file, so run calls it first and a mistyped option fails before the raster is
// opened.
hills::InventoryOptions inventory_options(const Options& options) {
  if (!options.prominence) throw RunError("give --prominence P: the least prominence of a summit, in height units");
  // The negated comparison also refuses NaN, for which every ordered comparison is false; a plain
  // test for less than 0 would let it through. Zero is accepted: the sweep still drops a peak
  // whose col lies at its own elevation.
  if (!(*options.prominence >= 0.0)) throw RunError("--prominence: must be 0 or more");
  if (options.isolation && !(*options.isolation >= 0.0)) throw RunError("--isolation: must be 0 or more");
  // Both ends are excluded: 0.1 passes, while 0, 1 and NaN are refused.
  if (!(options.foot_slope > 0.0 && options.foot_slope < 1.0)) {
    throw RunError("--foot-slope: must lie between 0 and 1 (a fraction of the steepest slope)");
  }
  if (options.band < 1) throw RunError("--band: bands are numbered from 1");
  hills::InventoryOptions inventory;
  inventory.prominence = *options.prominence;
  inventory.min_height = options.min_height;
  inventory.isolation = options.isolation;
  if (options.bounds) inventory.bounds = hills::parse_bounds(*options.bounds);
  inventory.azimuths = dem::parse_azimuths(options.azimuths);
  inventory.foot_slope = options.foot_slope;
  return inventory;
}

// Runs the cheap checks first, then the sweep, then the output, so that an unusable output path or
// a missing reference system is reported before the cells are read.
int run(const Options& options) {
  const hills::InventoryOptions inventory = inventory_options(options);
  // The output name alone picks the format. Without one, layer is false and CSV goes to standard
  // output.
  const bool layer = options.output && gis::is_geopackage_name(*options.output);
  if (options.output) gis::check_new_path(*options.output);
  dem::set_up_gdal();
  dem::Raster raster(options.dem, options.band);
  // Only the layer needs a reference system; CSV carries bare coordinates, so a raster without one
  // can still be written that way.
  if (layer && raster.crs() == nullptr) {
    throw RunError(options.dem +
                   ": has no reference system, so its summits cannot be placed in a GeoPackage layer"
                   " (write CSV instead)");
  }
  const hills::Window window = hills::window_of(raster, inventory.bounds);
  // The rows are declared outside the block so that they outlive the grid, which holds a value for
  // each cell of the window and is freed before writing begins.
  std::vector<hills::SummitRow> rows;
  {
    const hills::Grid grid = hills::read_grid(options.dem, options.band, window);
    rows = hills::take_inventory(raster, grid, window, inventory);
  }
  if (layer) {
    gis::write_geopackage(*options.output, {"summits", gis::Geometry::point, raster.crs(), hills::summit_fields()},
                          hills::summit_features(rows));
  } else if (options.output) {
    dem::NewFile file(*options.output);
    file.write(hills::summits_csv(rows));
    file.close();
    // Reached only when write and close have both returned; an exception from either leaves the
    // file without this call.
    file.keep();
  } else {
    dem::write_standard_output(hills::summits_csv(rows));
  }
  return kExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = app::set_up_process(kProgram)) return *status;
  Options options;
  CLI::App app{"The summits of a digital elevation model with their prominence, for tarnfit-profile.", kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + TARNFIT_VERSION);
  app.add_option("DEM", options.dem, "the elevation raster (any that GDAL reads)")->required()->type_name("");
  app.add_option("--prominence", options.prominence, "least prominence of a summit, in height units")->type_name("P");
  app.add_option("--min-height", options.min_height, "least elevation of a summit")->type_name("H");
  app.add_option("--isolation", options.isolation, "least distance in metres to higher ground")->type_name("D");
  app.add_option("--bounds", options.bounds, "a window in the raster's reference system")
      ->type_name("XMIN,YMIN,XMAX,YMAX");
  app.add_option("--azimuths", options.azimuths, "lines of the mean profile for the foot (default: 8)")
      ->type_name("N|LIST");
  app.add_option("--foot-slope", options.foot_slope,
                 "the foot: where the mean slope falls below this fraction of its steepest (default: 0.1)")
      ->type_name("F");
  app.add_option("--band", options.band, "the band of elevations (default: 1)")->type_name("N");
  app.add_option("-o,--output", options.output, "write to a new FILE (.gpkg: a GeoPackage point layer) instead")
      ->type_name("FILE");
  // A status here ends the program before run; without one, options holds the parsed values.
  if (const auto status = app::read_options(app, argc, argv, kProgram)) return *status;
  // Failures below are thrown, not returned, so this is where a RunError from the checks becomes a
  // message and an exit status.
  try {
    return run(options);
  } catch (const std::exception& error) {
    return app::fail(kProgram, error.what());
  }
}
