// A position in a reference system, in its own units (degrees of longitude
// and latitude, or metres east and north).
#pragma once

namespace tarnfit::gis {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

}  // namespace tarnfit::gis
