// Pictures as PNG and PDF: chosen by name or suffix, rendered from the SVG at
// its size (twice it for PNG), the same bytes from the same SVG.
#include "plot/formats.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <memory>
#include <string>

#include "plot/svg.h"

namespace tarnfit::plot {
namespace {

// Checks how a picture format is chosen and what bytes picture_bytes makes from one small SVG.
// sample_svg builds that SVG through render_picture, and the PNG and PDF tests both start from it.
// The PNG is decoded again by cairo, which pulls the bytes through read_bytes, so that its size
// and pixels can be measured; the PDF is only searched as text.
TEST(PictureFormats, ChosenByNameOrSuffix) {
  struct Case {
    const char* file_name;
    std::optional<PictureFormat> format;
  };
  // Only the end of the last path part counts, in either case: "fit.PNG" is png, while
  // "plots.png/fit" has no suffix although its folder has one.
  const Case cases[] = {
      {"fit.svg", PictureFormat::svg}, {"fit.PNG", PictureFormat::png}, {"out/H4.mean.pdf", PictureFormat::pdf},
      {"fit.tif", std::nullopt},       {"fit", std::nullopt},           {"plots.png/fit", std::nullopt},
      {".png", PictureFormat::png},
  };
  for (const Case& c : cases) EXPECT_EQ(format_of_file_name(c.file_name), c.format) << c.file_name;
  EXPECT_EQ(parse_picture_format("pdf"), PictureFormat::pdf);
  // The name of a format must be in lower case, unlike a suffix.
  EXPECT_EQ(parse_picture_format("PDF"), std::nullopt);
  EXPECT_EQ(parse_picture_format("jpeg"), std::nullopt);
  EXPECT_EQ(picture_suffix(PictureFormat::png), ".png");
}

// A picture with a thick hill in the blue of fitted hills.
std::string sample_svg() {
  static const std::vector<float> distance = {0.0f, 500.0f, 1000.0f, 1500.0f, 2000.0f};
  static const std::vector<float> height = {150.0f, 140.0f, 110.0f, 60.0f, 0.0f};
  Picture picture;
  picture.title = "Sample hill";
  picture.distance = distance;
  picture.height = height;
  picture.relief = 150.0;
  picture.axmax = 2000.0;
  // The PNG test counts the pixels of this colour as 0x1F5FBF, so the two must change together.
  picture.curves = {{"fitted-hill", "fitted hill", "#1f5fbf", 6.0, "", {150.0, 2000.0, 2.2, 3280.0}, true, 0.0}};
  return render_picture(picture);
}

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// The closure is a view of the bytes not yet read, and each call moves its start forward. A
// request is met in full or not at all: 8 bytes wanted with 5 left is an error and leaves the view
// as it was.
cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* rest = static_cast<std::string_view*>(closure);
  if (rest->size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, rest->data(), length);
  rest->remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

TEST(PictureFormats, PngIsTheSvgRenderedAtTwiceItsSize) {
  const std::string svg = sample_svg();
  const std::string png = picture_bytes(svg, PictureFormat::png);
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(picture_bytes(svg, PictureFormat::png), png);
  std::string_view rest = png;
  const std::unique_ptr<cairo_surface_t, SurfaceFree> image(
      cairo_image_surface_create_from_png_stream(read_bytes, &rest));
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), static_cast<int>(kPngScale * kWidth));
  // The sample has no caption, so its height is that of an empty Picture.
  EXPECT_EQ(cairo_image_surface_get_height(image.get()), static_cast<int>(kPngScale * picture_height(Picture{})));
  // The ground is white and the hill is drawn in its blue.
  const int stride = cairo_image_surface_get_stride(image.get());
  const unsigned char* pixels = cairo_image_surface_get_data(image.get());
  const auto pixel = [&](int x, int y) {
    std::uint32_t value = 0;
    // Rows are stride bytes apart and a pixel takes 4 bytes. The mask drops the top byte, which
    // holds alpha or nothing, so that only red, green and blue are compared.
    std::memcpy(&value, pixels + y * stride + 4 * x, 4);
    return value & 0xFFFFFFu;
  };
  EXPECT_EQ(pixel(2, 2), 0xFFFFFFu);
  // Blended pixels at the curve's edges do not match the blue exactly and are not counted, so the
  // limit below is a lower bound.
  long blue = 0;
  for (int y = 0; y < cairo_image_surface_get_height(image.get()); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(image.get()); ++x) blue += pixel(x, y) == 0x1F5FBFu;
  }
  EXPECT_GT(blue, 5000);
}

TEST(PictureFormats, PdfIsOnePageOfTheSvgsSize) {
  const std::string svg = sample_svg();
  const std::string pdf = picture_bytes(svg, PictureFormat::pdf);
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_EQ(picture_bytes(svg, PictureFormat::pdf), pdf);
  // 760 by 500 pixels at 96 to the inch: 570 by 375 points.
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 570 375 ]"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
  EXPECT_EQ(picture_bytes(svg, PictureFormat::svg), svg);
}

TEST(PictureFormats, AnUnreadableSvgIsARenderError) {
  EXPECT_THROW(picture_bytes("<svg", PictureFormat::png), RenderError);
  EXPECT_THROW(picture_bytes("not a picture", PictureFormat::pdf), RenderError);
}

}  // namespace
}  // namespace tarnfit::plot
