// tarnfit-batch's PNG and PDF pictures through the module that holds librsvg
// and cairo, so that a run without them does not load those libraries.
#include "batch/modules.h"
#include "plot/formats.h"
#include "plot/render_entry.h"

namespace tarnfit::plot {

std::string rendered_picture(const std::string& svg, PictureFormat format) {
  std::string problem;
  using Render = decltype(&tarnfit_render_picture);
  const auto render =
      reinterpret_cast<Render>(batch::module_function("tarnfit-batch-render.so", "tarnfit_render_picture", problem));
  if (render == nullptr) throw RenderError("the picture cannot be rendered: " + problem);
  std::string bytes;
  if (!render(svg, format, bytes, problem)) throw RenderError(problem);
  return bytes;
}

}  // namespace tarnfit::plot
