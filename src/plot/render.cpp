// PNG and PDF pictures: the SVG rendered by librsvg onto a cairo surface. A
// file of its own, so that a program may take the rendering from a module
// that it loads only when it renders (tarnfit-batch).
#include <cmath>
#include <memory>

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include "plot/formats.h"

namespace tarnfit::plot {
namespace {

// These deleters let the smart pointers release the C objects on each way out, including a thrown
// RenderError. unique_ptr does not call them for a null pointer.
struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

using Handle = std::unique_ptr<RsvgHandle, GObjectFree>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// Called by cairo for each piece of output; `closure` is the std::string that collects them, so it
// must outlive the writing.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

Handle read_svg(const std::string& svg, double& width, double& height) {
  GError* raw_error = nullptr;
  Handle handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()),
                                          &raw_error));
  // Takes ownership before the test below can throw, so that the error is freed.
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!handle) throw RenderError(std::string("the picture cannot be rendered: ") + (error ? error->message : "?"));
  gdouble w = 0.0, h = 0.0;
  // Fails when the size cannot be worked out in pixels, for example when it is given in
  // percentages.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) {
    throw RenderError("the picture cannot be rendered: it has no size in pixels");
  }
  width = w;
  height = h;
  return handle;
}

void render(RsvgHandle* handle, cairo_t* cr, double width, double height) {
  // The viewport is in SVG pixels; the scale that the caller has set on `cr` turns them into
  // device units.
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  GError* raw_error = nullptr;
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &raw_error);
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!ok) throw RenderError(std::string("the picture cannot be rendered: ") + (error ? error->message : "?"));
}

// Cairo objects keep their first error and ignore later drawing, so one check after a series of
// calls covers them all.
void check(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw RenderError(std::string("the picture cannot be rendered: ") + cairo_status_to_string(status));
  }
}

std::string png_bytes(RsvgHandle* handle, double width, double height) {
  // Rounded up so that a fractional size loses no edge: a width of 300.2 gives 600.4, hence 601
  // pixels.
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width * kPngScale)),
                                                   static_cast<int>(std::ceil(height * kPngScale))));
  // On failure cairo returns an object in an error state, not null, so its status has to be asked
  // for.
  check(cairo_surface_status(surface.get()));
  const Context cr(cairo_create(surface.get()));
  // A new ARGB32 surface is transparent; the white ground must be painted before the SVG, or it
  // would cover it.
  cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
  cairo_paint(cr.get());
  cairo_scale(cr.get(), kPngScale, kPngScale);
  render(handle, cr.get(), width, height);
  check(cairo_status(cr.get()));
  std::string bytes;
  check(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &bytes));
  return bytes;
}

std::string pdf_bytes(RsvgHandle* handle, double width, double height) {
  // 96 pixels to the inch, 72 points.
  constexpr double kPointsPerPixel = 0.75;
  // Declared outside the block because the surface writes into it until it is finished and
  // destroyed.
  std::string bytes;
  {
    // Cairo takes PDF sizes in points: 640 pixels become 480. The scale below brings the drawing
    // to the same unit.
    const Surface surface(
        cairo_pdf_surface_create_for_stream(append_bytes, &bytes, width * kPointsPerPixel, height * kPointsPerPixel));
    check(cairo_surface_status(surface.get()));
    // A fixed date keeps the file the same from one run to the next.
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "tarnfit");
    const Context cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), kPointsPerPixel, kPointsPerPixel);
    render(handle, cr.get(), width, height);
    check(cairo_status(cr.get()));
    // Finishing writes the rest of the document; until then `bytes` is incomplete. The status is
    // checked afterwards to catch an error in these last writes.
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()));
  }
  return bytes;
}

}  // namespace

std::string rendered_picture(const std::string& svg, PictureFormat format) {
  double width = 0.0, height = 0.0;
  const Handle handle = read_svg(svg, width, height);
  // Any format but png becomes a PDF, so svg must not be passed in.
  return format == PictureFormat::png ? png_bytes(handle.get(), width, height) : pdf_bytes(handle.get(), width, height);
}

}  // namespace tarnfit::plot
