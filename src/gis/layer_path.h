// The file of a GeoPackage layer: its name, and that it can be made. Needs no
// GDAL, so that a program loads GDAL only where it writes a layer.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

namespace tarnfit::gis {

// A layer that cannot be written; its text is the whole message after the
// program's name ("FILE: what is wrong").
class LayerError : public Error {
 public:
  using Error::Error;
};

// True when the file name ends in ".gpkg" (any case).
bool is_geopackage_name(std::string_view path);

// Checks that `path` can be made: it does not exist and its folder does. LayerError otherwise.
void check_new_path(const std::string& path);

}  // namespace tarnfit::gis
