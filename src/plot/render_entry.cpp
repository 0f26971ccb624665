/*
 * Wraps rendered_picture in an exported function with an unmangled name, which a loader can look
 * up. Standard exceptions become false and a text in `problem`, as none may leave a noexcept
 * function.
 */
#include "plot/render_entry.h"

extern "C" [[gnu::visibility("default")]] bool tarnfit_render_picture(const std::string& svg,
                                                                      tarnfit::plot::PictureFormat format,
                                                                      std::string& bytes,
                                                                      std::string& problem) noexcept {
  try {
    bytes = tarnfit::plot::rendered_picture(svg, format);
    return true;
  } catch (const std::exception& error) {
    problem = error.what();
  }
  return false;
}
