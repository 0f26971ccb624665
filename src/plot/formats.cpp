#include "plot/formats.h"

#include <algorithm>
#include <cctype>

namespace tarnfit::plot {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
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
  return rendered_picture(svg, format);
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
