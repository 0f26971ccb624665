// --snap: each hill's centre moved to the highest cell near it, for centres
// given a cell or two off their summit.
#pragma once

#include <exception>
#include <vector>

#include "dem/hills.h"
#include "dem/raster.h"

namespace tarnfit::dem {

// Moves each hill's centre to the centre of the highest cell whose centre
// lies within `within` metres of it (the nearest of equally high cells, then
// the first in row order; no-data cells are passed over, and a centre with
// none but no-data around it stays). Returns what became of each centre.
// RunError when `within` is not a finite number of 0 or more.
struct Snapped {
  double moved = 0.0;             // how far the centre moved, in metres
  std::exception_ptr unreadable;  // the CellReadError of cells it could not read: the hill fails, the centre stays
};
std::vector<Snapped> snap_to_highest(Raster& raster, std::vector<PlacedHill>& hills, double within);

}  // namespace tarnfit::dem
