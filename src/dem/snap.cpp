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

// The cells of rows row0 to row1 of the search, columns column0 to column1,
// read ahead in parts of whole rows that a window holds (where one row is more,
// each cell is read as it is needed).
class SearchCells {
 public:
  SearchCells(CellWindow& cells, int column0, int column1) : cells_(&cells), column0_(column0), column1_(column1) {
    rows_per_part_ = static_cast<int>(CellWindow::kMaxCells / static_cast<std::size_t>(column1 - column0 + 1));
  }
  // Before the first cell of each row.
  void start_row(int row, int last_row) {
    if (rows_per_part_ == 0 || row < next_part_) return;
    next_part_ = row + std::min(rows_per_part_, last_row - row + 1);
    cells_->read_ahead({column0_, row, column1_, next_part_ - 1});
  }
  double value(int column, int row) { return cells_->value(column, row); }

 private:
  CellWindow* cells_;
  int column0_;
  int column1_;
  int rows_per_part_ = 0;
  int next_part_ = 0;
};

Candidate highest_near(Raster& raster, const Point& centre, double within) {
  const Pixel at = raster.to_pixel(centre);
  // No farther than the raster reaches, so that a huge DIST stays an int.
  const double cells = std::ceil(within / default_step(raster, centre));
  const int reach =
      static_cast<int>(std::min(cells, static_cast<double>(std::max(raster.width(), raster.height())))) + 1;
  const int column = static_cast<int>(std::floor(at.column));
  const int row = static_cast<int>(std::floor(at.row));
  const int column0 = std::max(0, column - reach), column1 = std::min(raster.width() - 1, column + reach);
  const int row0 = std::max(0, row - reach), row1 = std::min(raster.height() - 1, row + reach);
  Candidate best;
  if (column0 > column1) return best;
  SearchCells search(raster.cells(), column0, column1);
  for (int r = row0; r <= row1; ++r) {
    search.start_row(r, row1);
    for (int c = column0; c <= column1; ++c) {
      const Point cell = raster.to_point({c + 0.5, r + 0.5});
      const double distance = raster.ground_distance(centre, cell);
      if (distance > within) continue;
      const double elevation = search.value(c, r);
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
