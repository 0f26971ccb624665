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

// The same through the module tarnfit-batch-layer, which holds
// write_summary_layer and GDAL, loaded at the first call.
void write_summary_layer_through_module(const std::string& path, const std::vector<HillRecord>& records);

// The module's entry point: write_summary_layer, its fault in `problem`.
extern "C" bool tarnfit_write_summary_layer(const std::string& path, const std::vector<HillRecord>& records,
                                            std::string& problem) noexcept;

}  // namespace tarnfit::batch
