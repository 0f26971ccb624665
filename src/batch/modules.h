// tarnfit-batch's modules: the parts that need large libraries (GDAL for a
// GeoPackage summary, librsvg and cairo for PNG and PDF pictures), loaded
// only by a run that uses them, so that every other run starts without them.
#pragma once

#include <string>

namespace tarnfit::batch {

// The module `name` (beside the program in the build tree, or in
// LIBDIR/tarnfit/modules installed), loaded once; null with the reason in
// `problem` when it cannot be.
void* program_module(const std::string& name, std::string& problem);

// The function `symbol` of the module `name`, or null with the reason.
void* module_function(const std::string& name, const char* symbol, std::string& problem);

}  // namespace tarnfit::batch
