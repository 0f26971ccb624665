/*
 * Answers from the path alone whether a layer may be created there, before any data is written.
 */
#include "gis/layer_path.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "io/new_file.h"

namespace tarnfit::gis {

bool is_geopackage_name(std::string_view path) {
  if (path.size() < 5) return false;
  std::string ending(path.substr(path.size() - 5));
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".gpkg";
}

void check_new_path(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link also counts as taken.
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
    throw LayerError(io::already_exists(path));
  }
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // An empty parent means the current folder and needs no check.
  if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
    throw LayerError(path + ": cannot create: its folder does not exist");
  }
}

}  // namespace tarnfit::gis
