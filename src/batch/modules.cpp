#include "batch/modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace tarnfit::batch {

void* program_module(const std::string& name, std::string& problem) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  // Without the program's own folder the module's relative place would be
  // taken from the working folder.
  if (error) {
    problem = "the program's folder cannot be found: " + error.message();
    return nullptr;
  }
  for (const std::filesystem::path& candidate : {folder / name, folder / TARNFIT_MODULE_DIR / name}) {
    if (!std::filesystem::exists(candidate, error)) continue;
    // dlopen gives the same handle again for a module already loaded.
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* reason = ::dlerror();
    problem = candidate.string() + ": " + (reason != nullptr ? reason : "cannot be loaded");
    return nullptr;
  }
  problem = name + " is not installed beside the program";
  return nullptr;
}

void* module_function(const std::string& name, const char* symbol, std::string& problem) {
  void* const module = program_module(name, problem);
  if (module == nullptr) return nullptr;
  void* const function = ::dlsym(module, symbol);
  if (function == nullptr) problem = name + ": no " + symbol;
  return function;
}

}  // namespace tarnfit::batch
