#include "dem/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>

namespace tarnfit::dem {
namespace {

std::string gdal_reason() {
  const char* message = CPLGetLastErrorMsg();
  return (message != nullptr && *message != '\0') ? std::string(": ") + message : std::string();
}

std::int64_t block_key(int block_column, int block_row) {
  return (static_cast<std::int64_t>(block_row) << 32) | static_cast<std::uint32_t>(block_column);
}

}  // namespace

void DatasetCloser::operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }

void set_up_gdal() {
  CPLSetErrorHandler(CPLQuietErrorHandler);
  GDALAllRegister();
  // The cell cache holds what the sampling uses; GDAL's own cache of raw
  // blocks only needs to carry a block between neighbouring reads.
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) GDALSetCacheMax64(std::int64_t{16} << 20);
}

CellCache::CellCache(GDALRasterBand& band, std::string path)
    : band_(&band), path_(std::move(path)), width_(band.GetXSize()), height_(band.GetYSize()) {
  int native_width = 0;
  int native_height = 0;
  band.GetBlockSize(&native_width, &native_height);
  const bool tiled =
      native_height > 1 && native_width < width_ && native_width <= 4 * kBlockSide && native_height <= 4 * kBlockSide;
  if (tiled) {
    block_width_ = native_width;
    block_height_ = native_height;
  }
  block_width_ = std::min(block_width_, width_);
  block_height_ = std::min(block_height_, height_);
  const std::size_t block_bytes = sizeof(double) * block_cells();
  capacity_ = std::max<std::size_t>(16, kCacheBytes / block_bytes);

  int has_nodata = 0;
  const double nodata = band.GetNoDataValue(&has_nodata);
  if (has_nodata) {
    // A single-precision band holds its no-data value rounded to single precision.
    nodata_ = band.GetRasterDataType() == GDT_Float32 ? static_cast<double>(static_cast<float>(nodata)) : nodata;
  }
  int has_scale = 0;
  int has_offset = 0;
  const double scale = band.GetScale(&has_scale);
  const double offset = band.GetOffset(&has_offset);
  if (has_scale) scale_ = scale;
  if (has_offset) offset_ = offset;
}

CellCache::Block& CellCache::load(std::int64_t key, int block_column, int block_row) {
  if (const auto found = slots_.find(key); found != slots_.end()) return blocks_[found->second];
  std::size_t slot = blocks_.size();
  if (blocks_.size() < capacity_) {
    blocks_.emplace_back();
  } else {
    slot = static_cast<std::size_t>(
        std::min_element(blocks_.begin(), blocks_.end(),
                         [](const Block& a, const Block& b) { return a.last_use < b.last_use; }) -
        blocks_.begin());
    slots_.erase(blocks_[slot].key);
  }
  Block& block = blocks_[slot];
  const int x0 = block_column * block_width_;
  const int y0 = block_row * block_height_;
  const int w = std::min(block_width_, width_ - x0);
  const int h = std::min(block_height_, height_ - y0);
  block.key = -1;
  block.values.resize(block_cells());
  block.unreadable.clear();
  block.problem.clear();
  block.reason.clear();
  read_cells(block, x0, y0, w, h);
  for (double& v : block.values) {
    if ((nodata_ && v == *nodata_) || !std::isfinite(v)) {
      v = std::numeric_limits<double>::quiet_NaN();
    } else {
      v = v * scale_ + offset_;
    }
  }
  block.key = key;
  slots_[key] = slot;
  return block;
}

// Reads cells [x0, x0 + w) x [y0, y0 + h) into the block. Where that fails (a
// block of a mosaic that straddles a missing tile), the quarters are read, down
// to pieces of kSmallestPiece cells square, whose cells are marked unreadable
// when they fail too: a hill fails only where it needs cells within a piece of
// the fault, and a damaged tile costs a few hundred reads, not one a cell.
void CellCache::read_cells(Block& block, int x0, int y0, int w, int h) {
  const int block_x0 = x0 % block_width_, block_y0 = y0 % block_height_;
  double* first = block.values.data() + static_cast<std::size_t>(block_y0) * static_cast<std::size_t>(block_width_) +
                  static_cast<std::size_t>(block_x0);
  CPLErrorReset();
  // Rows of the block are block_width_ apart whatever the width read.
  const CPLErr status = band_->RasterIO(GF_Read, x0, y0, w, h, first, w, h, GDT_Float64, sizeof(double),
                                        static_cast<GSpacing>(sizeof(double)) * block_width_, nullptr);
  if (status == CE_None) return;
  // GDAL may say why only the first time (a missing file of a mosaic).
  if (block.reason.empty()) block.reason = gdal_reason();
  if (w <= kSmallestPiece && h <= kSmallestPiece) {
    if (block.unreadable.empty()) block.unreadable.assign(block_cells(), false);
    for (int row = block_y0; row < block_y0 + h; ++row) {
      const auto begin = block.unreadable.begin() + row * block_width_ + block_x0;
      std::fill(begin, begin + w, true);
    }
    if (block.problem.empty()) {
      block.problem = path_ + ": cannot read the cells of columns " + std::to_string(x0) + " to " +
                      std::to_string(x0 + w - 1) + ", rows " + std::to_string(y0) + " to " +
                      std::to_string(y0 + h - 1) + block.reason;
    }
    return;
  }
  const int w1 = (w + 1) / 2, h1 = (h + 1) / 2;
  read_cells(block, x0, y0, w1, h1);
  if (w > w1) read_cells(block, x0 + w1, y0, w - w1, h1);
  if (h > h1) read_cells(block, x0, y0 + h1, w1, h - h1);
  if (w > w1 && h > h1) read_cells(block, x0 + w1, y0 + h1, w - w1, h - h1);
}

double CellCache::value(int column, int row) {
  const int block_column = column / block_width_;
  const int block_row = row / block_height_;
  const std::int64_t key = block_key(block_column, block_row);
  if (last_ == nullptr || last_->key != key) last_ = &load(key, block_column, block_row);
  last_->last_use = ++clock_;
  const int local_column = column - block_column * block_width_;
  const int local_row = row - block_row * block_height_;
  const auto cell = static_cast<std::size_t>(local_row * block_width_ + local_column);
  if (!last_->unreadable.empty() && last_->unreadable[cell]) throw CellReadError(last_->problem);
  return last_->values[cell];
}

Raster::Raster(const std::string& path, int band) : path_(path) {
  CPLErrorReset();
  dataset_.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset_) throw RunError(path + ": not a raster that GDAL can read" + gdal_reason());
  width_ = dataset_->GetRasterXSize();
  height_ = dataset_->GetRasterYSize();
  const int bands = dataset_->GetRasterCount();
  if (band < 1 || band > bands) {
    throw RunError(path + ": has no band " + std::to_string(band) + " (its bands are 1 to " + std::to_string(bands) +
                   ")");
  }
  if (width_ < 1 || height_ < 1) throw RunError(path + ": the raster has no cells");
  if (dataset_->GetGeoTransform(to_world_.data()) != CE_None) {
    throw RunError(path + ": has no geotransform: where its cells lie is not known");
  }
  if (!GDALInvGeoTransform(to_world_.data(), to_pixel_.data())) {
    throw RunError(path + ": its geotransform cannot be inverted");
  }
  if (const OGRSpatialReference* crs = dataset_->GetSpatialRef(); crs != nullptr && !crs->IsEmpty()) {
    crs_.emplace(*crs);
    crs_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (crs_->IsGeographic()) {
      frame_ = Frame::geographic;
      degrees_per_unit_ = crs_->GetAngularUnits() * 180.0 / std::numbers::pi;
      OGRErr error = OGRERR_NONE;
      const double a = crs_->GetSemiMajor(&error);
      const double inverse_flattening = crs_->GetInvFlattening(&error);
      if (error != OGRERR_NONE || !(a > 0.0)) throw RunError(path + ": its reference system has no ellipsoid");
      geodesic_.emplace(a, inverse_flattening == 0.0 ? 0.0 : 1.0 / inverse_flattening);
    } else {
      frame_ = Frame::projected;
      metres_per_unit_ = crs_->GetLinearUnits();
      if (!(metres_per_unit_ > 0.0)) throw RunError(path + ": its reference system has no linear unit");
    }
  }
  GDALRasterBand* raster_band = dataset_->GetRasterBand(band);
  cells_ = std::make_unique<CellCache>(*raster_band, path);
}

Pixel Raster::to_pixel(const Point& point) const {
  const auto& g = to_pixel_;
  return {g[0] + g[1] * point.x + g[2] * point.y, g[3] + g[4] * point.x + g[5] * point.y};
}

Point Raster::to_point(const Pixel& pixel) const {
  const auto& g = to_world_;
  return {g[0] + g[1] * pixel.column + g[2] * pixel.row, g[3] + g[4] * pixel.column + g[5] * pixel.row};
}

bool Raster::interpolable(const Pixel& pixel) const {
  return pixel.column >= 0.5 && pixel.column <= width_ - 0.5 && pixel.row >= 0.5 && pixel.row <= height_ - 0.5;
}

std::array<double, 2> Raster::cell_sides() const {
  return {std::hypot(to_world_[1], to_world_[4]), std::hypot(to_world_[2], to_world_[5])};
}

namespace {

// The lower of the two cells on one axis around position u (in cell-centre
// coordinates, 0 at the first centre) and the weight of the upper one.
struct AxisCells {
  int lower = 0;
  int upper = 0;
  double upper_weight = 0.0;
};

AxisCells axis_cells(double u, int size) {
  AxisCells cells;
  if (size == 1) return cells;
  cells.lower = std::clamp(static_cast<int>(std::floor(u)), 0, size - 2);
  cells.upper = cells.lower + 1;
  cells.upper_weight = u - cells.lower;
  return cells;
}

}  // namespace

std::optional<double> interpolate(Raster& raster, const Pixel& pixel) {
  const AxisCells x = axis_cells(pixel.column - 0.5, raster.width());
  const AxisCells y = axis_cells(pixel.row - 0.5, raster.height());
  const std::array<int, 2> columns{x.lower, x.upper};
  const std::array<int, 2> rows{y.lower, y.upper};
  const std::array<double, 2> column_weights{1.0 - x.upper_weight, x.upper_weight};
  const std::array<double, 2> row_weights{1.0 - y.upper_weight, y.upper_weight};
  double sum = 0.0;
  for (std::size_t j = 0; j < 2; ++j) {
    for (std::size_t i = 0; i < 2; ++i) {
      const double weight = row_weights[j] * column_weights[i];
      if (weight == 0.0) continue;
      const double value = raster.cells().value(columns[i], rows[j]);
      if (std::isnan(value)) return std::nullopt;
      sum += weight * value;
    }
  }
  return sum;
}

}  // namespace tarnfit::dem
