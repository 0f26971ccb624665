#include "hills/inventory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include <cpl_error.h>
#include <gdal_priv.h>

#include "dem/foot.h"
#include "dem/hills.h"
#include "dem/sampling.h"

namespace tarnfit::hills {
namespace {

using dem::Pixel;
using dem::Point;
using dem::RunError;

std::string gdal_reason() {
  const char* message = CPLGetLastErrorMsg();
  return (message != nullptr && *message != '\0') ? std::string(": ") + message : std::string();
}

std::string format_bounds(const Bounds& b) {
  char text[160];
  std::snprintf(text, sizeof text, "%.12g,%.12g,%.12g,%.12g", b.west, b.south, b.east, b.north);
  return text;
}

// Distances along the ground between the window's cells, and lower bounds of
// the distance from a cell to the cells k rings around it.
class Ground {
 public:
  Ground(const dem::Raster& raster, const Window& window) : raster_(raster), window_(window) {
    const Point origin = raster.to_point({0.0, 0.0});
    const Point across = raster.to_point({1.0, 0.0});
    const Point down = raster.to_point({0.0, 1.0});
    const double a = across.x - origin.x, c = across.y - origin.y;
    const double b = down.x - origin.x, d = down.y - origin.y;
    if (raster.frame() == dem::Frame::geographic) {
      const double radians = raster.degrees_per_unit() * std::numbers::pi / 180.0;
      column_angle_ = std::abs(a) * radians;
      row_angle_ = std::abs(d) * radians;
      const double f = raster.geodesic().Flattening();
      equatorial_ = raster.geodesic().EquatorialRadius();
      least_meridian_ = equatorial_ * (1.0 - f * (2.0 - f));
    } else {
      // The smallest singular value of the cell's two sides: no step of k
      // cells (in either or both directions) is shorter than k times it.
      const double sum = a * a + b * b + c * c + d * d;
      const double det = a * d - b * c;
      least_side_ = std::sqrt(std::max(0.0, (sum - std::sqrt(std::max(0.0, sum * sum - 4.0 * det * det))) / 2.0)) *
                    raster.metres_per_unit();
    }
  }

  Point centre(const Grid& grid, Cell cell) const {
    return raster_.to_point({window_.column + grid.column(cell) + 0.5, window_.row + grid.row(cell) + 0.5});
  }

  double distance(const Point& from, const Point& to) const { return raster_.ground_distance(from, to); }

  // No cell k rings from a cell of row `row` lies nearer than this.
  double ring_bound(int row, int k) const {
    if (raster_.frame() != dem::Frame::geographic) return k * least_side_;
    // A step of k rows spans at least k row angles of meridian; a step of k
    // columns at least the chord of k column angles on the smallest parallel
    // of the rows in reach.
    const double far_latitude = std::min(90.0, std::max(latitude(row - k), latitude(row + k)));
    const double parallel = equatorial_ * std::cos(far_latitude * std::numbers::pi / 180.0);
    const double across = parallel * std::sin(std::min(k * column_angle_, std::numbers::pi / 2.0));
    return std::min(k * row_angle_ * least_meridian_, std::max(0.0, across));
  }

 private:
  double latitude(int row) const {
    return std::abs(raster_.to_point({window_.column + 0.5, window_.row + row + 0.5}).y * raster_.degrees_per_unit());
  }

  const dem::Raster& raster_;
  Window window_;
  double least_side_ = 0.0;
  double column_angle_ = 0.0, row_angle_ = 0.0, equatorial_ = 0.0, least_meridian_ = 0.0;
};

struct Isolation {
  std::optional<double> distance;  // to the nearest higher cell of the window
  bool open = false;               // an edge or a no-data cell lies nearer: higher ground may be nearer
};

// Rings of cells around the summit, outwards, until no nearer higher cell can
// follow (or, with `enough`, until one nearer than it is found).
Isolation isolation_of(const Grid& grid, const Ground& ground, Cell summit, std::optional<double> enough) {
  const int column = grid.column(summit);
  const int row = grid.row(summit);
  const float top = grid.at(summit);
  const Point from = ground.centre(grid, summit);
  double best = std::numeric_limits<double>::infinity();
  double open_bound = std::numeric_limits<double>::infinity();
  const int last_ring = std::max({column, row, grid.width - 1 - column, grid.height - 1 - row});
  for (int k = 1; k <= last_ring + 1; ++k) {
    const double bound = ground.ring_bound(row, k);
    if (bound >= best || (enough && best < *enough)) break;
    bool complete = k <= last_ring;
    for (int dy = -k; dy <= k; ++dy) {
      const int r = row + dy;
      if (r < 0 || r >= grid.height) {
        complete = false;
        continue;
      }
      const int stride = (dy == -k || dy == k) ? 1 : 2 * k;
      for (int dx = -k; dx <= k; dx += stride) {
        const int c = column + dx;
        if (c < 0 || c >= grid.width) {
          complete = false;
          continue;
        }
        const float value = grid.at(grid.index(c, r));
        if (std::isnan(value)) {
          complete = false;
        } else if (value > top) {
          best = std::min(best, ground.distance(from, ground.centre(grid, grid.index(c, r))));
        }
      }
    }
    if (!complete) open_bound = std::min(open_bound, bound);
  }
  Isolation isolation;
  if (std::isfinite(best)) isolation.distance = best;
  isolation.open = open_bound < best;
  return isolation;
}

// The mean profile of the summit out to its end: the first sample, at or
// beyond the key col's distance, whose elevation is at or below the col's
// (so that a col on the plain at the hill's own foot does not cut the
// profile short), and one sample more, to tell whether the profile is flat
// there; or, before that, the last sample that every line has (a mean of
// fewer lines jumps). Lines are sampled farther, as far as the raster goes,
// until the end is reached.
struct EndedProfile {
  std::vector<dem::RadialProfile> lines;
  dem::RadialProfile mean;  // its samples up to the end and the one more
  bool at_col = false;      // it ends at the col's level, not at a missing line
};

EndedProfile profile_to_end(dem::Raster& raster, dem::PlacedHill hill, std::span<const double> azimuths, double cap,
                            float col_elevation) {
  constexpr int kMaxDoublings = 16;
  hill.radius = cap + 2.0 * hill.step;
  EndedProfile profile;
  for (int round = 0;; ++round) {
    profile.lines = dem::sample_hill(raster, hill, azimuths);
    profile.mean = dem::mean_profile(profile.lines);
    auto& samples = profile.mean.samples;
    const auto incomplete = std::find_if(samples.begin(), samples.end(), [&](const dem::Sample& sample) {
      return sample.lines < static_cast<int>(azimuths.size());
    });
    const auto at_col = std::find_if(samples.begin(), incomplete, [&](const dem::Sample& sample) {
      return sample.distance >= cap && sample.elevation <= col_elevation;
    });
    if (at_col != incomplete && at_col + 1 != incomplete) {
      samples.erase(at_col + 2, samples.end());
      profile.at_col = true;
      return profile;
    }
    const bool line_left = profile.mean.edge_lines > 0 || profile.mean.nodata > 0;
    if (incomplete != samples.end() || line_left || round == kMaxDoublings) {
      samples.erase(incomplete, samples.end());
      return profile;
    }
    hill.radius *= 2.0;
  }
}

// The proposed foot: where the mean profile of the summit stops falling,
// before its end.
void propose_foot(dem::Raster& raster, const Ground& ground, const InventoryOptions& options, SummitRow& row) {
  const double cap = ground.distance(row.at, row.col_at);
  const double step = dem::default_step(raster, row.at);
  const EndedProfile profile =
      profile_to_end(raster, {row.id, row.at, cap, step}, options.azimuths, cap, row.col_elevation);
  const auto& samples = profile.mean.samples;
  if (samples.empty()) {
    row.radius = 0.0f;
    row.base = row.elevation;
    row.flags.emplace_back("radius_capped");
    return;
  }
  dem::Foot foot = dem::find_foot(profile.mean, options.foot_slope);
  // A profile that ends at the col's level ends at its last sample but one.
  if (foot.capped && profile.at_col) {
    const dem::Sample& end = samples[samples.size() - 2];
    foot = {end.distance, end.elevation, true};
  }
  row.radius = static_cast<float>(foot.radius);
  row.base = static_cast<float>(foot.base);
  if (foot.capped) row.flags.emplace_back("radius_capped");
  // A line that left the raster, or lost samples to no-data cells, short of the foot.
  const auto wanted = static_cast<std::ptrdiff_t>(std::floor(foot.radius / step + 1e-9)) + 1;
  const bool short_line = std::any_of(profile.lines.begin(), profile.lines.end(), [&](const dem::RadialProfile& line) {
    return std::count_if(line.samples.begin(), line.samples.end(),
                         [&](const dem::Sample& s) { return s.distance <= foot.radius; }) < wanted;
  });
  if (short_line) row.flags.emplace_back("profile_edge");
}

// The lengths of a cell's sides in metres near the window's middle, to find a
// flat top's centre.
std::array<double, 2> cell_sides_in_metres(const Ground& ground, const Grid& grid) {
  const int column = grid.width / 2;
  const int row = grid.height / 2;
  const Point middle = ground.centre(grid, grid.index(column, row));
  const auto side = [&](int c, int r) { return ground.distance(middle, ground.centre(grid, grid.index(c, r))); };
  const double across = column + 1 < grid.width ? side(column + 1, row) : side(column - 1, row);
  const double down = row + 1 < grid.height ? side(column, row + 1) : side(column, row - 1);
  return {across, down};
}

}  // namespace

Bounds parse_bounds(std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const auto field = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto value = dem::parse_number(field);
    if (!value) break;
    numbers.push_back(*value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != 4 || std::count(text.begin(), text.end(), ',') != 3) {
    throw RunError("--bounds: \"" + std::string(text) + "\" is not four numbers XMIN,YMIN,XMAX,YMAX");
  }
  const Bounds bounds{numbers[0], numbers[1], numbers[2], numbers[3]};
  if (!(bounds.west < bounds.east) || !(bounds.south < bounds.north)) {
    throw RunError("--bounds: XMIN must lie below XMAX and YMIN below YMAX");
  }
  return bounds;
}

Window window_of(const dem::Raster& raster, const std::optional<Bounds>& bounds) {
  Window window{0, 0, raster.width(), raster.height()};
  if (bounds) {
    double left = std::numeric_limits<double>::infinity(), right = -left, top = left, bottom = -left;
    for (const double x : {bounds->west, bounds->east}) {
      for (const double y : {bounds->south, bounds->north}) {
        const Pixel p = raster.to_pixel({x, y});
        left = std::min(left, p.column);
        right = std::max(right, p.column);
        top = std::min(top, p.row);
        bottom = std::max(bottom, p.row);
      }
    }
    const double first_column = std::max(0.0, std::ceil(left - 0.5));
    const double last_column = std::min(raster.width() - 1.0, std::floor(right - 0.5));
    const double first_row = std::max(0.0, std::ceil(top - 0.5));
    const double last_row = std::min(raster.height() - 1.0, std::floor(bottom - 0.5));
    if (!(first_column <= last_column) || !(first_row <= last_row)) {
      throw RunError("--bounds: the window " + format_bounds(*bounds) + " holds no cell of " + raster.path());
    }
    window = {static_cast<int>(first_column), static_cast<int>(first_row),
              static_cast<int>(last_column - first_column) + 1, static_cast<int>(last_row - first_row) + 1};
  }
  const std::size_t cells = static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height);
  if (cells == 1) {
    throw RunError(raster.path() + ": the " + (bounds ? "window holds" : "raster has") +
                   " one cell: a summit needs ground around it");
  }
  if (cells > kMaxCells) {
    throw RunError(raster.path() + ": " + std::to_string(cells) + " cells are more than " + std::to_string(kMaxCells) +
                   ": take a window of it with --bounds");
  }
  return window;
}

Grid read_grid(const std::string& path, int band_number, const Window& window) {
  CPLErrorReset();
  std::unique_ptr<GDALDataset, dem::DatasetCloser> dataset(
      GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) throw RunError(path + ": not a raster that GDAL can read" + gdal_reason());
  GDALRasterBand* band = dataset->GetRasterBand(band_number);
  if (band == nullptr) throw RunError(path + ": has no band " + std::to_string(band_number));
  Grid grid{window.width, window.height, {}};
  grid.cells.resize(static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height));
  if (band->RasterIO(GF_Read, window.column, window.row, window.width, window.height, grid.cells.data(), window.width,
                     window.height, GDT_Float32, 0, 0, nullptr) != CE_None) {
    throw RunError(path + ": cannot read its cells" + gdal_reason());
  }
  int has_nodata = 0, has_scale = 0, has_offset = 0;
  const double nodata = band->GetNoDataValue(&has_nodata);
  const double scale = band->GetScale(&has_scale);
  const double offset = band->GetOffset(&has_offset);
  const bool scaled = (has_scale && scale != 1.0) || (has_offset && offset != 0.0);
  const float nodata_cell = static_cast<float>(nodata);
  bool any = false;
  for (float& cell : grid.cells) {
    if ((has_nodata && cell == nodata_cell) || !std::isfinite(cell)) {
      cell = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    if (scaled)
      cell = static_cast<float>(static_cast<double>(cell) * (has_scale ? scale : 1.0) + (has_offset ? offset : 0.0));
    any = true;
  }
  if (!any)
    throw RunError(path + ": every cell of the " +
                   (window.width == dataset->GetRasterXSize() && window.height == dataset->GetRasterYSize()
                        ? "raster"
                        : "window") +
                   " is no data");
  return grid;
}

std::vector<SummitRow> take_inventory(dem::Raster& raster, const Grid& grid, const Window& window,
                                      const InventoryOptions& options) {
  const Ground ground(raster, window);
  const auto sides = cell_sides_in_metres(ground, grid);
  std::vector<SummitRow> rows;
  for (const Summit& summit : find_summits(grid, options.prominence)) {
    const Level col = bounding_col(summit);
    const double prominence = static_cast<double>(summit.elevation) - col.elevation;
    if (prominence < options.prominence) continue;
    if (options.min_height && summit.elevation < *options.min_height) continue;
    const Cell centre = plateau_centre(grid, summit.peak, sides[0], sides[1]);
    const Isolation isolation = isolation_of(grid, ground, centre, options.isolation);
    if (options.isolation && isolation.distance && *isolation.distance < *options.isolation) continue;

    SummitRow row;
    row.id = "S" + std::to_string(rows.size() + 1);
    row.at = ground.centre(grid, centre);
    row.elevation = summit.elevation;
    row.prominence = static_cast<float>(prominence);
    row.col_elevation = col.elevation;
    row.col_at = ground.centre(grid, col.cell);
    if (!col_known(summit)) {
      row.flags.emplace_back("col_edge");
      if (summit.col)
        row.prominence_max = static_cast<float>(static_cast<double>(summit.elevation) - summit.col->elevation);
    } else {
      row.prominence_max = row.prominence;
    }
    if (isolation.distance) row.isolation = static_cast<float>(*isolation.distance);
    if (isolation.open) row.flags.emplace_back("isolation_edge");
    propose_foot(raster, ground, options, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarnfit::hills
