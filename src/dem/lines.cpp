#include "dem/lines.h"

#include "dem/output.h"

namespace tarnfit::dem {
namespace {

// Vertices of a line on a geographic raster beyond its centre: a geodesic
// bends in longitude and latitude, and this many straight pieces follow it
// to well within a cell on lines of a few kilometres.
constexpr int kGeodesicPieces = 16;

}  // namespace

const std::vector<gis::LayerField>& line_fields() {
  static const std::vector<gis::LayerField> fields{
      {"profile", gis::FieldKind::text}, {"hill", gis::FieldKind::text},       {"azimuth", gis::FieldKind::real},
      {"length", gis::FieldKind::real},  {"samples", gis::FieldKind::integer}, {"flags", gis::FieldKind::text}};
  return fields;
}

gis::Feature line_feature(const Raster& raster, const PlacedHill& hill, const RadialProfile& line,
                          std::string_view profile) {
  const double azimuth = line.azimuth.value_or(0.0);
  const RadialLine along(raster, hill, azimuth);
  const double length = line.samples.back().distance;
  const int pieces = raster.frame() == Frame::geographic ? kGeodesicPieces : 1;
  gis::Feature feature;
  feature.points.push_back(hill.centre);
  for (int k = 1; k <= pieces; ++k) feature.points.push_back(raster.to_point(along.at(length * k / pieces)));
  feature.values = {std::string(profile),
                    line.hill,
                    azimuth,
                    length,
                    static_cast<std::int64_t>(line.samples.size()),
                    sample_flags(line, line.samples.back())};
  return feature;
}

}  // namespace tarnfit::dem
