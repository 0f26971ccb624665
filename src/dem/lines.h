// The sampled lines of tarnfit-profile as a GeoPackage line layer, to check
// them on a map: each line from its hill's centre to its last sample.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dem/sampling.h"
#include "gis/layer.h"

namespace tarnfit::dem {

// The layer's name in the file.
inline constexpr std::string_view kLinesLayer = "lines";

// The attributes of a line, in their order: the profile its samples went into
// ("HILL/az045.0", or "HILL/mean" with --average), the hill, the azimuth in
// degrees, the ground distance of its last sample in metres, the number of
// its samples, and its flags as the CSV gives them.
const std::vector<gis::LayerField>& line_fields();

// The feature of one sampled line (which must have a sample) of `hill`,
// written into the profile named `profile`: a straight segment on a
// projected raster, vertices along the geodesic on a geographic one.
gis::Feature line_feature(const Raster& raster, const PlacedHill& hill, const RadialProfile& line,
                          std::string_view profile);

}  // namespace tarnfit::dem
