// A digital elevation model opened with GDAL: where its cells lie (the
// reference system and the geotransform), and its cells read a block at a
// time through a small cache, so that only the parts around the hills are ever
// held in memory.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <ogr_spatialref.h>
#include <GeographicLib/Geodesic.hpp>

#include "errors/error.h"
#include "gis/point.h"

class GDALDataset;
class GDALRasterBand;

namespace tarnfit::dem {

// A fault in the input, the options or the output; its text is the whole message after
// the program's name ("FILE: line N: what is wrong" or "OPTION: what is wrong").
class RunError : public Error {
 public:
  using Error::Error;
};

// Cells that could not be read (a missing tile of a mosaic, a damaged block, a
// remote read that failed): the hill that needs them fails, the run goes on.
class CellReadError : public RunError {
 public:
  using RunError::RunError;
};

// A position in the raster's pixel space: cell (i, j) covers [i, i+1) x [j, j+1),
// so its centre is at (i + 0.5, j + 0.5).
struct Pixel {
  double column = 0.0;
  double row = 0.0;
};

// The cells of columns column0 to column1 and rows row0 to row1, both ends
// included.
struct CellBox {
  int column0 = 0;
  int row0 = 0;
  int column1 = -1;
  int row1 = -1;
  std::size_t cells() const {
    return column1 < column0 || row1 < row0
               ? 0
               : static_cast<std::size_t>(column1 - column0 + 1) * static_cast<std::size_t>(row1 - row0 + 1);
  }
  // The smallest box that holds both.
  CellBox joined(const CellBox& other) const {
    return {std::min(column0, other.column0), std::min(row0, other.row0), std::max(column1, other.column1),
            std::max(row1, other.row1)};
  }
};

// A position in the raster's reference system, in its own units (degrees of
// longitude and latitude for a geographic one), as a layer takes it.
using Point = gis::Point;

// The cells of one band as doubles in the band's units (its scale and offset
// applied), no-data cells (the band's no-data value, NaN or an infinity) as
// NaN. Cells are read a window at a time in the band's own data type, so only
// the cells that a stretch of samples uses are read and converted; GDAL's own
// cache (bounded, see set_up_gdal) carries the file's blocks between windows.
class CellWindow {
 public:
  // The most cells a window holds: a longer stretch of samples is read in parts.
  static constexpr std::size_t kMaxCells = std::size_t{1} << 18;
  // The side of the smallest piece of a window read again after a failed read.
  static constexpr int kSmallestPiece = 16;

  CellWindow(GDALRasterBand& band, std::string path);

  // Reads the cells of `box`, which must lie within the raster and hold at
  // most kMaxCells (or be one cell's neighbourhood). Nothing is read where the
  // window holds them all already, every cell of it read.
  void read(const CellBox& box);
  // Reads the cells of `box` as read() does, ahead of the windows within it,
  // which then take their cells from it: one read in place of many. Only
  // where a failed read tells the same as the window that failed would:
  // GDAL's GeoTIFF driver fails each window of a damaged block alike, while a
  // mosaic may say why its cells cannot be read (a missing file) only once,
  // which the windows of the lines, read after, would then not tell.
  void read_ahead(const CellBox& box);
  // The value of cell (column, row), which must lie within the raster; when
  // the window does not hold it, the window becomes the cell and its
  // neighbours to the right and below. CellReadError when the cell could not
  // be read.
  double value(int column, int row);

 private:
  template <typename T>
  double cell(std::size_t index) const;
  double converted(double raw) const;
  std::size_t index_of(int column, int row) const;
  void read_cells(int x0, int y0, int w, int h);
  // Holds no cells any more: the next read reads its box.
  void forget();

  GDALRasterBand* band_;
  std::string path_;
  int width_ = 0;
  int height_ = 0;
  bool reads_ahead_ = false;  // read_ahead() reads (a GeoTIFF)
  int type_ = 0;              // the GDALDataType read: the band's own, or Float64 for types not read natively
  std::size_t cell_bytes_ = sizeof(double);
  std::optional<double> nodata_;
  double scale_ = 1.0;
  double offset_ = 0.0;
  CellBox box_{0, 0, -1, -1};
  std::vector<double> storage_;   // the window's cells in type_, row by row (doubles for the alignment)
  std::vector<bool> unreadable_;  // empty when every cell of the window was read
  std::string problem_;           // the first unreadable cells and why they could not be read
  std::string reason_;            // GDAL's reason for the first failed read
};

// The reference system of a raster, as far as distances along the ground go.
enum class Frame {
  plane_metres,  // no reference system: coordinates taken as metres on a plane
  projected,     // a projected (or local) system with a linear unit
  geographic,    // longitude and latitude on an ellipsoid
};

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const;
};

class Raster {
 public:
  // Opens band `band` (from 1) of the raster at `path`; RunError when GDAL
  // cannot read it as a raster or the band does not exist.
  Raster(const std::string& path, int band);

  const std::string& path() const { return path_; }
  int width() const { return width_; }
  int height() const { return height_; }
  Frame frame() const { return frame_; }
  // The reference system, or null when the raster has none.
  const OGRSpatialReference* crs() const { return crs_ ? &*crs_ : nullptr; }
  // Metres in one linear unit (plane and projected frames).
  double metres_per_unit() const { return metres_per_unit_; }
  // Degrees in one angular unit (geographic frame).
  double degrees_per_unit() const { return degrees_per_unit_; }
  // The ellipsoid's geodesics (geographic frame).
  const GeographicLib::Geodesic& geodesic() const { return *geodesic_; }
  // The distance between two positions along the ground, in metres: along
  // the ellipsoid's geodesic (geographic frame) or straight on the plane.
  double ground_distance(const Point& from, const Point& to) const {
    if (frame_ != Frame::geographic) return std::hypot(to.x - from.x, to.y - from.y) * metres_per_unit_;
    const double d = degrees_per_unit_;
    double metres = 0.0;
    geodesic_->Inverse(from.y * d, from.x * d, to.y * d, to.x * d, metres);
    return metres;
  }

  Pixel to_pixel(const Point& point) const;
  Point to_point(const Pixel& pixel) const;
  // True when the position lies between the outermost cell centres, where a
  // value can be interpolated. On a raster that wraps, every column does:
  // across the edge, between the last column's centres and the first's.
  bool interpolable(const Pixel& pixel) const;
  // Whether the raster covers the whole circle of longitudes (a geographic
  // raster without rotation, its columns 360 degrees wide together), so that
  // a line that leaves it at one side comes in at the other.
  bool wraps() const { return wraps_; }
  // The same position with its column taken by whole turns into
  // [0.5, width + 0.5) on a raster that wraps; the position itself otherwise.
  Pixel wrapped(const Pixel& pixel) const;
  // A wrapped position between the last column's centre and the first's.
  bool on_seam(const Pixel& pixel) const { return wraps_ && pixel.column > width_ - 0.5; }
  // The lengths of a cell's two sides in the raster's units.
  std::array<double, 2> cell_sides() const;

  CellWindow& cells() { return *cells_; }

  // The same band's cells through a dataset of their own, for a thread that
  // samples beside others (a GDAL dataset serves one thread at a time).
  class OwnCells {
   public:
    explicit OwnCells(const Raster& raster);
    CellWindow& cells() { return *cells_; }

   private:
    std::unique_ptr<GDALDataset, DatasetCloser> dataset_;
    std::unique_ptr<CellWindow> cells_;
  };

 private:
  std::string path_;
  int band_ = 1;
  std::unique_ptr<GDALDataset, DatasetCloser> dataset_;
  int width_ = 0;
  int height_ = 0;
  std::array<double, 6> to_world_{};
  std::array<double, 6> to_pixel_{};
  Frame frame_ = Frame::plane_metres;
  std::optional<OGRSpatialReference> crs_;
  double metres_per_unit_ = 1.0;
  double degrees_per_unit_ = 1.0;
  bool wraps_ = false;
  std::optional<GeographicLib::Geodesic> geodesic_;
  std::unique_ptr<CellWindow> cells_;
};

// The cells that interpolate() may use for a position that is interpolable.
CellBox cells_around(const Raster& raster, const Pixel& pixel);

// The value of the band at a position by bilinear interpolation between the
// centres of the (up to) four cells around it; a cell whose weight is zero is
// not used. Nothing when a cell used is no data. The position must be
// interpolable. On a raster that wraps, the position is wrapped first; one
// on the seam reads its cells of the last and the first column itself (the
// window `cells` held before is then replaced).
std::optional<double> interpolate(Raster& raster, const Pixel& pixel);
// The same with the cells of `cells`.
std::optional<double> interpolate(const Raster& raster, CellWindow& cells, const Pixel& pixel);

// Makes GDAL's messages quiet (the program reports faults itself), registers
// its GeoTIFF driver (the others are registered when a raster needs them) and
// bounds its block cache unless GDAL_CACHEMAX is set. Call once before opening.
void set_up_gdal();
// Bounds the block cache to `bytes` where it would hold more, unless
// GDAL_CACHEMAX is set: for a run under an address-space limit.
void limit_gdal_cache(std::size_t bytes);
// GDAL's block cache at most, in bytes.
std::size_t gdal_cache_bytes();

}  // namespace tarnfit::dem
