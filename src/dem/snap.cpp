#include "dem/snap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnfit::dem {
namespace {

struct Candidate {
  double elevation = -std::numeric_limits<double>::infinity();
  double distance = 0.0;
  Point centre;
  bool found = false;
};

Candidate highest_near(Raster& raster, const Point& centre, double within) {
  const Pixel at = raster.to_pixel(centre);
  // No farther than the raster reaches, so that a huge DIST stays an int.
  const double cells = std::ceil(within / default_step(raster, centre));
  const int reach =
      static_cast<int>(std::min(cells, static_cast<double>(std::max(raster.width(), raster.height())))) + 1;
  const int column = static_cast<int>(std::floor(at.column));
  const int row = static_cast<int>(std::floor(at.row));
  Candidate best;
  for (int r = std::max(0, row - reach); r <= std::min(raster.height() - 1, row + reach); ++r) {
    for (int c = std::max(0, column - reach); c <= std::min(raster.width() - 1, column + reach); ++c) {
      const Point cell = raster.to_point({c + 0.5, r + 0.5});
      const double distance = raster.ground_distance(centre, cell);
      if (distance > within) continue;
      const double elevation = raster.cells().value(c, r);
      if (std::isnan(elevation)) continue;
      if (!best.found || elevation > best.elevation || (elevation == best.elevation && distance < best.distance)) {
        best = {elevation, distance, cell, true};
      }
    }
  }
  return best;
}

}  // namespace

std::vector<Snapped> snap_to_highest(Raster& raster, std::vector<PlacedHill>& hills, double within) {
  if (!(within >= 0.0 && std::isfinite(within))) throw RunError("--snap: must be a finite number of metres, 0 or more");
  std::vector<Snapped> snapped(hills.size());
  for (std::size_t i = 0; i < hills.size(); ++i) {
    Candidate best;
    try {
      best = highest_near(raster, hills[i].centre, within);
    } catch (const CellReadError&) {
      snapped[i].unreadable = std::current_exception();
      continue;
    }
    if (!best.found) continue;
    hills[i].centre = best.centre;
    snapped[i].moved = best.distance;
  }
  return snapped;
}

}  // namespace tarnfit::dem
