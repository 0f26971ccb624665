// What tarnfit-hills writes: the summits as CSV (a centres file for
// tarnfit-profile) or as a GeoPackage point layer.
#pragma once

#include <string>
#include <vector>

#include "gis/layer.h"
#include "hills/inventory.h"

namespace tarnfit::hills {

// The columns, in their order.
const std::vector<gis::LayerField>& summit_fields();

// The heading and one record per summit; numbers in the shortest form that
// reads back to the same value, empty fields for values not known.
std::string summits_csv(const std::vector<SummitRow>& rows);

// The summits as features of a point layer with summit_fields().
std::vector<gis::Feature> summit_features(const std::vector<SummitRow>& rows);

}  // namespace tarnfit::hills
