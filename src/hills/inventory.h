// The hill inventory of an elevation model: its summits above a prominence,
// each with its key col, isolation and proposed foot, in the raster's
// reference system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dem/raster.h"
#include "hills/summits.h"

namespace tarnfit::hills {

// A window of the raster in its reference system.
struct Bounds {
  double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
};

// "XMIN,YMIN,XMAX,YMAX" of --bounds; RunError naming the option.
Bounds parse_bounds(std::string_view text);

// The cells of the raster that the window holds (their centres inside it).
struct Window {
  int column = 0, row = 0, width = 0, height = 0;
};

struct InventoryOptions {
  double prominence = 0.0;           // in the raster's height units
  std::optional<double> min_height;  // least summit elevation
  std::optional<double> isolation;   // least isolation, metres
  std::optional<Bounds> bounds;
  std::vector<double> azimuths;  // of the mean profile for the foot
  double foot_slope = 0.1;       // fraction of the steepest slope
};

struct SummitRow {
  std::string id;
  dem::Point at;  // the summit's cell centre
  float elevation = 0.0f;
  float prominence = 0.0f;              // known, or the lower bound where the col is not known
  std::optional<float> prominence_max;  // the upper bound where the col is not known (none: unbounded)
  float col_elevation = 0.0f;           // the col that `prominence` is measured from
  dem::Point col_at;
  std::optional<float> isolation;  // metres to the nearest higher cell; none when there is none
  float radius = 0.0f;             // metres: the proposed foot
  float base = 0.0f;               // the mean profile's elevation there
  std::vector<std::string> flags;
};

// The window of the raster; RunError when it holds no cell or one.
Window window_of(const dem::Raster& raster, const std::optional<Bounds>& bounds);

// The window's cells at single precision (the band's scale and offset
// applied), no-data cells NaN; RunError when every cell is no data.
Grid read_grid(const std::string& path, int band, const Window& window);

// The summits of the window that pass the options, higher first.
std::vector<SummitRow> take_inventory(dem::Raster& raster, const Grid& grid, const Window& window,
                                      const InventoryOptions& options);

}  // namespace tarnfit::hills
