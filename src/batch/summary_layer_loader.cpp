// The GeoPackage summary through its module, so that a run that writes none
// does not load GDAL.
#include "batch/modules.h"
#include "batch/summary_layer.h"
#include "gis/layer_path.h"

namespace tarnfit::batch {

void write_summary_layer_through_module(const std::string& path, const std::vector<HillRecord>& records) {
  std::string problem;
  using Write = decltype(&tarnfit_write_summary_layer);
  const auto write =
      reinterpret_cast<Write>(module_function("tarnfit-batch-layer.so", "tarnfit_write_summary_layer", problem));
  if (write == nullptr) throw gis::LayerError(path + ": cannot write a GeoPackage: " + problem);
  if (!write(path, records, problem)) throw gis::LayerError(problem);
}

}  // namespace tarnfit::batch
