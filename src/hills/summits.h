// The summits of a grid of elevations and the prominence of each, found in one
// sweep over the cells from the highest down: each cell joins the regions of
// its higher (already visited) 8-neighbours, and where it joins two regions
// the one with the lower peak ends there, at its key col.
//
// Cells are ordered by elevation, higher first, and among equal elevations by
// their index (row by row from the top). A region's peak is its first cell in
// that order; of two summits of equal elevation the one whose peak comes first
// is the higher. A flat top of several cells is one summit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hills/large_pages.h"

namespace tarnfit::hills {

using Cell = std::uint32_t;  // index of a cell: row * width + column

// Elevations row by row from the top; no-data cells are NaN.
struct Grid {
  int width = 0;
  int height = 0;
  LargeArray<float> cells;

  Cell index(int column, int row) const {
    return static_cast<Cell>(row) * static_cast<Cell>(width) + static_cast<Cell>(column);
  }
  int column(Cell cell) const { return static_cast<int>(cell % static_cast<Cell>(width)); }
  int row(Cell cell) const { return static_cast<int>(cell / static_cast<Cell>(width)); }
  float at(Cell cell) const { return cells[cell]; }
};

// The most cells a grid may have (a cell index and a summit number share 31 bits).
inline constexpr std::size_t kMaxCells = (std::size_t{1} << 31) - 1;

// A level and the cell where it was met.
struct Level {
  float elevation = 0.0f;
  Cell cell = 0;
};

struct Summit {
  Cell peak = 0;              // the flat top's first cell
  float elevation = 0.0f;     // the summit's elevation
  std::optional<Level> col;   // the key col within the grid; none for the highest summit of its ground
  std::optional<Level> edge;  // the highest level at which its ground reached the grid's edge or a no-data cell
};

// Every summit with a positive prominence within the grid whose prominence
// (its lower bound where the col is not known, see bounding_col) is at least
// `least_prominence`, higher first. (A region that ends at its own elevation is
// a shoulder or a part of a flat top, not a summit.)
std::vector<Summit> find_summits(const Grid& grid, double least_prominence = 0.0);

// Whether the key col is known: the summit's ground reached no edge above the
// col. Where it did, the col may lie beyond the edge, at most at `edge`.
inline bool col_known(const Summit& summit) {
  return summit.col && (!summit.edge || summit.edge->elevation <= summit.col->elevation);
}

// The level that bounds the prominence from below: the key col where it is
// known, the edge's level otherwise.
inline Level bounding_col(const Summit& summit) { return col_known(summit) ? *summit.col : *summit.edge; }

// The cells of the flat top whose first cell is `peak`, and the one of them
// nearest to their centroid (first in index order among equals), with distances
// measured in the units of cell sides `sides` (column, row).
Cell plateau_centre(const Grid& grid, Cell peak, double column_side = 1.0, double row_side = 1.0);

// The cells in sweep order (higher first, index order among equals), no-data
// cells left out: a stable radix sort on the elevations' bits.
LargeArray<Cell> sweep_order(const Grid& grid);

}  // namespace tarnfit::hills
