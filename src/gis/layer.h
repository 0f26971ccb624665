// GeoPackage layers (points or lines with attributes) written through OGR, for
// a GIS to open. A layer goes first into a scratch folder beside its file and
// is then linked into place, so that an existing file is never replaced and a
// failed run leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <ogr_spatialref.h>

#include "gis/layer_path.h"
#include "gis/point.h"

namespace tarnfit::gis {

enum class FieldKind { text, integer, real };

struct LayerField {
  std::string name;
  FieldKind kind = FieldKind::real;
};

// Empty, text, a whole number or a real.
using FieldValue = std::variant<std::monostate, std::string, std::int64_t, double>;

struct Feature {
  // One for a point layer, two or more for a line layer; none for a feature
  // without a place (its geometry is empty).
  std::vector<Point> points;
  std::vector<FieldValue> values;
};

enum class Geometry { point, line };

struct LayerDefinition {
  std::string name;  // the layer's name in the file
  Geometry geometry = Geometry::point;
  const OGRSpatialReference* crs = nullptr;  // must not be null
  std::vector<LayerField> fields;
};

// Writes the features as a new GeoPackage at `path`; LayerError when it exists
// or cannot be written (nothing is left behind then).
void write_geopackage(const std::string& path, const LayerDefinition& definition, const std::vector<Feature>& features);

}  // namespace tarnfit::gis
