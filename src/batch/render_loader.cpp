// tarnfit-batch's PNG and PDF pictures through the module that holds librsvg
// and cairo, so that a run without them does not load those libraries.
#include "batch/modules.h"
#include "plot/formats.h"
#include "plot/render_entry.h"

namespace tarnfit::plot {

namespace {

using Render = decltype(&tarnfit_render_picture);

// The module's entry, looked up once for the run (by the first picture, on
// whichever thread makes it), or why it cannot be.
struct Renderer {
  Render render = nullptr;
  std::string problem;
};

const Renderer& renderer() {
  static const Renderer loaded = [] {
    Renderer r;
    r.render = reinterpret_cast<Render>(
        batch::module_function("tarnfit-batch-render.so", "tarnfit_render_picture", r.problem));
    return r;
  }();
  return loaded;
}

}  // namespace

std::string rendered_picture(const std::string& svg, PictureFormat format) {
  const Renderer& module = renderer();
  if (module.render == nullptr) throw RenderError("the picture cannot be rendered: " + module.problem);
  std::string bytes;
  std::string problem;
  if (!module.render(svg, format, bytes, problem)) throw RenderError(problem);
  return bytes;
}

}  // namespace tarnfit::plot
