// The hills of a summary as a GeoPackage point layer: each hill at its centre,
// in the reference system of the centres, with every column of the summary as
// an attribute.
#pragma once

#include <string>
#include <vector>

#include "batch/hill_summary.h"

namespace tarnfit::batch {

inline constexpr const char* kSummaryLayerName = "hills";

// Writes the records as a new GeoPackage at `path`. A hill whose profiles give
// no centre (or disagree on it) has an empty geometry. gis::LayerError when no
// hill has a centre, when a centre has no reference system or two hills' differ
// (a layer has one), or when the file exists or cannot be written; nothing is
// left behind then.
void write_summary_layer(const std::string& path, const std::vector<HillRecord>& records);

}  // namespace tarnfit::batch
