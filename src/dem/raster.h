// A digital elevation model opened with GDAL: where its cells lie (the
// reference system and the geotransform), and its cells read a block at a
// time through a small cache, so that only the parts around the hills are ever
// held in memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <ogr_spatialref.h>
#include <GeographicLib/Geodesic.hpp>

#include "errors/error.h"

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

// A position in the raster's reference system, in its own units (degrees of
// longitude and latitude for a geographic one).
struct Point {
  double x = 0.0;
  double y = 0.0;
};

// The cells of one band as doubles in the band's units (its scale and offset
// applied), no-data cells (the band's no-data value, NaN or an infinity) as NaN. Cells are read a block at a time and
// kept in a cache of bounded size, oldest block out first.
class CellCache {
 public:
  // Blocks of the band's own tile size when it is tiled, of kBlockSide square
  // otherwise (a striped file: one row per block would read whole rows).
  static constexpr int kBlockSide = 256;
  // Memory for cached blocks: room for many hills' worth of neighbourhood.
  static constexpr std::size_t kCacheBytes = std::size_t{64} << 20;
  // The side of the smallest piece of a block read again after a failed read.
  static constexpr int kSmallestPiece = 16;

  CellCache(GDALRasterBand& band, std::string path);

  // The value of cell (column, row), which must lie within the raster.
  double value(int column, int row);

 private:
  struct Block {
    std::int64_t key = -1;
    std::uint64_t last_use = 0;
    std::vector<double> values;
    std::vector<bool> unreadable;  // empty when every cell was read
    std::string problem;           // the first unreadable cells and why they could not be read
    std::string reason;            // GDAL's reason for the first failed read
  };
  void read_cells(Block& block, int x0, int y0, int w, int h);
  Block& load(std::int64_t key, int block_column, int block_row);
  std::size_t block_cells() const {
    return static_cast<std::size_t>(block_width_) * static_cast<std::size_t>(block_height_);
  }

  GDALRasterBand* band_;
  std::string path_;
  int width_ = 0;
  int height_ = 0;
  int block_width_ = kBlockSide;
  int block_height_ = kBlockSide;
  std::size_t capacity_ = 1;
  std::optional<double> nodata_;
  double scale_ = 1.0;
  double offset_ = 0.0;
  std::vector<Block> blocks_;
  std::unordered_map<std::int64_t, std::size_t> slots_;
  std::uint64_t clock_ = 0;
  Block* last_ = nullptr;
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

  Pixel to_pixel(const Point& point) const;
  Point to_point(const Pixel& pixel) const;
  // True when the position lies between the outermost cell centres, where a
  // value can be interpolated.
  bool interpolable(const Pixel& pixel) const;
  // The lengths of a cell's two sides in the raster's units.
  std::array<double, 2> cell_sides() const;

  CellCache& cells() { return *cells_; }

 private:
  std::string path_;
  std::unique_ptr<GDALDataset, DatasetCloser> dataset_;
  int width_ = 0;
  int height_ = 0;
  std::array<double, 6> to_world_{};
  std::array<double, 6> to_pixel_{};
  Frame frame_ = Frame::plane_metres;
  std::optional<OGRSpatialReference> crs_;
  double metres_per_unit_ = 1.0;
  double degrees_per_unit_ = 1.0;
  std::optional<GeographicLib::Geodesic> geodesic_;
  std::unique_ptr<CellCache> cells_;
};

// The value of the band at a position by bilinear interpolation between the
// centres of the (up to) four cells around it; a cell whose weight is zero is
// not used. Nothing when a cell used is no data. The position must be
// interpolable.
std::optional<double> interpolate(Raster& raster, const Pixel& pixel);

// Makes GDAL's messages quiet (the program reports faults itself) and bounds
// its block cache unless GDAL_CACHEMAX is set. Call once before opening.
void set_up_gdal();

}  // namespace tarnfit::dem
