// A picture as SVG, PNG or PDF: the SVG that the plot code draws, rendered by
// librsvg onto a cairo surface for the other two.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnfit::plot {

enum class PictureFormat { svg, png, pdf };

// "svg", "png" or "pdf"; empty for any other name.
std::optional<PictureFormat> parse_picture_format(std::string_view name);

// The format of a file name by its suffix (".svg", ".png", ".pdf", in any
// case); empty for any other.
std::optional<PictureFormat> format_of_file_name(std::string_view file_name);

// The suffix of the format's files, with its dot.
std::string_view picture_suffix(PictureFormat format);

// PNG pixels per SVG pixel: twice the SVG's size, sharp on slides and in print.
inline constexpr double kPngScale = 2.0;

class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The picture `svg` in `format`: the SVG itself, a PNG of kPngScale times its
// size on a white ground, or a one-page PDF of its size at 96 pixels to the
// inch with its text and lines as vectors. Made the same, byte for byte, from
// the same SVG. Throws RenderError when librsvg cannot read the SVG.
std::string picture_bytes(const std::string& svg, PictureFormat format);

// picture_bytes's PNG or PDF (`format` is not svg), by librsvg and cairo.
std::string rendered_picture(const std::string& svg, PictureFormat format);

}  // namespace tarnfit::plot
