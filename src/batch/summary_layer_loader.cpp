// The GeoPackage summary through its module, so that a run that writes none
// does not load GDAL.
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "batch/summary_layer.h"
#include "gis/layer_path.h"

namespace tarnfit::batch {
namespace {

constexpr const char* kModuleName = "tarnfit-batch-layer.so";

// Beside the program (the build tree), or where it is installed.
void* open_module(std::string& problem) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = program.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / kModuleName, folder / TARNFIT_LAYER_MODULE_DIR / kModuleName}) {
    if (!std::filesystem::exists(candidate, error)) continue;
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* reason = ::dlerror();
    problem = candidate.string() + ": " + (reason != nullptr ? reason : "cannot be loaded");
    return nullptr;
  }
  problem = std::string(kModuleName) + " is not installed beside the program";
  return nullptr;
}

}  // namespace

void write_summary_layer_through_module(const std::string& path, const std::vector<HillRecord>& records) {
  std::string problem;
  void* const module = open_module(problem);
  using Write = decltype(&tarnfit_write_summary_layer);
  const auto write =
      module != nullptr ? reinterpret_cast<Write>(::dlsym(module, "tarnfit_write_summary_layer")) : nullptr;
  if (write == nullptr) {
    throw gis::LayerError(path + ": cannot write a GeoPackage: " +
                          (module == nullptr ? problem : std::string("the module has no entry point")));
  }
  if (!write(path, records, problem)) throw gis::LayerError(problem);
}

}  // namespace tarnfit::batch
