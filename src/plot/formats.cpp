#include "plot/formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

namespace tarnfit::plot {
namespace {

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

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

Handle read_svg(const std::string& svg, double& width, double& height) {
  GError* raw_error = nullptr;
  Handle handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()),
                                          &raw_error));
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!handle) throw RenderError(std::string("the picture cannot be rendered: ") + (error ? error->message : "?"));
  gdouble w = 0.0, h = 0.0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) {
    throw RenderError("the picture cannot be rendered: it has no size in pixels");
  }
  width = w;
  height = h;
  return handle;
}

void render(RsvgHandle* handle, cairo_t* cr, double width, double height) {
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  GError* raw_error = nullptr;
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &raw_error);
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!ok) throw RenderError(std::string("the picture cannot be rendered: ") + (error ? error->message : "?"));
}

void check(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw RenderError(std::string("the picture cannot be rendered: ") + cairo_status_to_string(status));
  }
}

std::string png_bytes(RsvgHandle* handle, double width, double height) {
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width * kPngScale)),
                                                   static_cast<int>(std::ceil(height * kPngScale))));
  check(cairo_surface_status(surface.get()));
  const Context cr(cairo_create(surface.get()));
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
  std::string bytes;
  {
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
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()));
  }
  return bytes;
}

}  // namespace

std::optional<PictureFormat> parse_picture_format(std::string_view name) {
  if (name == "svg") return PictureFormat::svg;
  if (name == "png") return PictureFormat::png;
  if (name == "pdf") return PictureFormat::pdf;
  return std::nullopt;
}

std::optional<PictureFormat> format_of_file_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || file_name.find('/', dot) != std::string_view::npos) return std::nullopt;
  return parse_picture_format(lower(file_name.substr(dot + 1)));
}

std::string_view picture_suffix(PictureFormat format) {
  switch (format) {
    case PictureFormat::png: return ".png";
    case PictureFormat::pdf: return ".pdf";
    case PictureFormat::svg: break;
  }
  return ".svg";
}

std::string picture_bytes(const std::string& svg, PictureFormat format) {
  if (format == PictureFormat::svg) return svg;
  double width = 0.0, height = 0.0;
  const Handle handle = read_svg(svg, width, height);
  return format == PictureFormat::png ? png_bytes(handle.get(), width, height) : pdf_bytes(handle.get(), width, height);
}

}  // namespace tarnfit::plot

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which librsvg's text goes through, keeps its configuration and
// font lists until the process ends and frees them never: not a leak of ours,
// but LeakSanitizer counts them in the sanitizer build. It is told to pass
// over them without listing them at the end, so that standard error holds the
// programs' own messages alone there too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
