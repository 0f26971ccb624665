#include "dem/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_frmts.h>
#include <gdal_priv.h>

namespace tarnfit::dem {
namespace {

std::string gdal_reason() {
  const char* message = CPLGetLastErrorMsg();
  return (message != nullptr && *message != '\0') ? std::string(": ") + message : std::string();
}

// Opens the raster at `path` read-only with the drivers registered, and
// where none of them reads it, with all of GDAL's drivers. A GeoTIFF is read
// by the GeoTIFF driver either way: of the drivers registered before it (the
// virtual and derived rasters), none reads a TIFF file.
GDALDataset* open_raster(const std::string& path) {
  CPLErrorReset();
  if (GDALDataset* dataset = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY)) return dataset;
  GDALAllRegister();
  CPLErrorReset();
  return GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
}

}  // namespace

void DatasetCloser::operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }

void set_up_gdal() {
  CPLSetErrorHandler(CPLQuietErrorHandler);
  // The GeoTIFF driver alone at first: registering all of GDAL's drivers takes
  // longer than sampling a few hills. A raster that it does not read is opened
  // again with all of them (open_raster). GDAL_SKIP is applied by the
  // registration of all drivers only.
  if (CPLGetConfigOption("GDAL_SKIP", nullptr) == nullptr) {
    GDALRegister_GTiff();
  } else {
    GDALAllRegister();
  }
  // GDAL's cache of the file's blocks carries a block between the windows
  // of neighbouring lines and hills; it is shared by the sampling threads.
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) GDALSetCacheMax64(std::int64_t{16} << 20);
  // An uncompressed GeoTIFF's window is read from the file itself, not block
  // by block through the cache: a line uses a few hundred cells of blocks of
  // tens of thousands, and threads reading the blocks of a shared cache wait on
  // its lock. (A compressed file is read through the cache all the same.)
  if (CPLGetConfigOption("GTIFF_DIRECT_IO", nullptr) == nullptr) CPLSetConfigOption("GTIFF_DIRECT_IO", "YES");
}

void limit_gdal_cache(std::size_t bytes) {
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr || bytes >= gdal_cache_bytes()) return;
  GDALSetCacheMax64(static_cast<GIntBig>(bytes));
}

std::size_t gdal_cache_bytes() { return static_cast<std::size_t>(std::max<GIntBig>(0, GDALGetCacheMax64())); }

CellWindow::CellWindow(GDALRasterBand& band, std::string path)
    : band_(&band), path_(std::move(path)), width_(band.GetXSize()), height_(band.GetYSize()) {
  GDALDataset* dataset = band.GetDataset();
  reads_ahead_ = dataset != nullptr && dataset->GetDriver() != nullptr &&
                 std::strcmp(dataset->GetDriver()->GetDescription(), "GTiff") == 0;
  const GDALDataType own = band.GetRasterDataType();
  // Read in their own type where each value is exactly a double; others as
  // doubles through GDAL.
  switch (own) {
    case GDT_Byte:
    case GDT_UInt16:
    case GDT_Int16:
    case GDT_UInt32:
    case GDT_Int32:
    case GDT_Float32:
    case GDT_Float64: type_ = own; break;
    default: type_ = GDT_Float64;
  }
  cell_bytes_ = static_cast<std::size_t>(GDALGetDataTypeSizeBytes(static_cast<GDALDataType>(type_)));
  int has_nodata = 0;
  const double nodata = band.GetNoDataValue(&has_nodata);
  if (has_nodata) {
    // A single-precision band holds its no-data value rounded to single precision.
    nodata_ = own == GDT_Float32 ? static_cast<double>(static_cast<float>(nodata)) : nodata;
  }
  int has_scale = 0;
  int has_offset = 0;
  const double scale = band.GetScale(&has_scale);
  const double offset = band.GetOffset(&has_offset);
  if (has_scale) scale_ = scale;
  if (has_offset) offset_ = offset;
}

void CellWindow::read(const CellBox& box) {
  const bool held =
      box.column0 >= box_.column0 && box.column1 <= box_.column1 && box.row0 >= box_.row0 && box.row1 <= box_.row1;
  if (held && unreadable_.empty()) return;
  storage_.resize((box.cells() * cell_bytes_ + sizeof(double) - 1) / sizeof(double));
  box_ = box;
  unreadable_.clear();
  problem_.clear();
  reason_.clear();
  try {
    read_cells(box.column0, box.row0, box.column1 - box.column0 + 1, box.row1 - box.row0 + 1);
  } catch (...) {
    // Short of memory part way: the window holds no cells, so that no later
    // read takes the unread ones for the box's.
    forget();
    throw;
  }
}

void CellWindow::forget() {
  box_ = CellBox{0, 0, -1, -1};
  unreadable_.clear();
}

void CellWindow::read_ahead(const CellBox& box) {
  if (!reads_ahead_) return;
  read(box);
  // Let go where some cells could not be read: the reads that follow find
  // the fault themselves.
  if (!unreadable_.empty()) forget();
}

std::size_t CellWindow::index_of(int column, int row) const {
  return static_cast<std::size_t>(row - box_.row0) * static_cast<std::size_t>(box_.column1 - box_.column0 + 1) +
         static_cast<std::size_t>(column - box_.column0);
}

// Reads cells [x0, x0 + w) x [y0, y0 + h) of the window. Where that fails (a
// window across a missing tile of a mosaic), the quarters are read, down to
// pieces of kSmallestPiece cells square, whose cells are marked unreadable when
// they fail too: a hill fails only where it needs cells within a piece of the
// fault.
void CellWindow::read_cells(int x0, int y0, int w, int h) {
  const auto line_bytes = static_cast<GSpacing>(cell_bytes_) * (box_.column1 - box_.column0 + 1);
  unsigned char* first = reinterpret_cast<unsigned char*>(storage_.data()) + index_of(x0, y0) * cell_bytes_;
  CPLErrorReset();
  const CPLErr status = band_->RasterIO(GF_Read, x0, y0, w, h, first, w, h, static_cast<GDALDataType>(type_),
                                        static_cast<GSpacing>(cell_bytes_), line_bytes, nullptr);
  if (status == CE_None) return;
  // A lack of memory is the run's, not a fault of these cells.
  if (CPLGetLastErrorNo() == CPLE_OutOfMemory) throw std::bad_alloc();
  // GDAL may say why only the first time (a missing file of a mosaic).
  if (reason_.empty()) reason_ = gdal_reason();
  if (w <= kSmallestPiece && h <= kSmallestPiece) {
    if (unreadable_.empty()) unreadable_.assign(box_.cells(), false);
    for (int row = y0; row < y0 + h; ++row) {
      const auto begin = unreadable_.begin() + static_cast<std::ptrdiff_t>(index_of(x0, row));
      std::fill(begin, begin + w, true);
    }
    if (problem_.empty()) {
      problem_ = path_ + ": cannot read the cells of columns " + std::to_string(x0) + " to " +
                 std::to_string(x0 + w - 1) + ", rows " + std::to_string(y0) + " to " + std::to_string(y0 + h - 1) +
                 reason_;
    }
    return;
  }
  const int w1 = (w + 1) / 2, h1 = (h + 1) / 2;
  read_cells(x0, y0, w1, h1);
  if (w > w1) read_cells(x0 + w1, y0, w - w1, h1);
  if (h > h1) read_cells(x0, y0 + h1, w1, h - h1);
  if (w > w1 && h > h1) read_cells(x0 + w1, y0 + h1, w - w1, h - h1);
}

template <typename T>
double CellWindow::cell(std::size_t index) const {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(storage_.data()) + index * sizeof(T), sizeof(T));
  return static_cast<double>(value);
}

double CellWindow::converted(double raw) const {
  if ((nodata_ && raw == *nodata_) || !std::isfinite(raw)) return std::numeric_limits<double>::quiet_NaN();
  return raw * scale_ + offset_;
}

double CellWindow::value(int column, int row) {
  if (column < box_.column0 || column > box_.column1 || row < box_.row0 || row > box_.row1) {
    read({column, row, std::min(column + 1, width_ - 1), std::min(row + 1, height_ - 1)});
  }
  const std::size_t index = index_of(column, row);
  if (!unreadable_.empty() && unreadable_[index]) throw CellReadError(problem_);
  switch (type_) {
    case GDT_Byte: return converted(cell<std::uint8_t>(index));
    case GDT_UInt16: return converted(cell<std::uint16_t>(index));
    case GDT_Int16: return converted(cell<std::int16_t>(index));
    case GDT_UInt32: return converted(cell<std::uint32_t>(index));
    case GDT_Int32: return converted(cell<std::int32_t>(index));
    case GDT_Float32: return converted(cell<float>(index));
    default: return converted(cell<double>(index));
  }
}

Raster::Raster(const std::string& path, int band) : path_(path), band_(band) {
  dataset_.reset(open_raster(path));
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
      const double span = std::fabs(width_ * to_world_[1] * degrees_per_unit_);
      wraps_ = to_world_[2] == 0.0 && to_world_[4] == 0.0 && std::fabs(span - 360.0) <= 1e-9 * 360.0;
    } else {
      frame_ = Frame::projected;
      metres_per_unit_ = crs_->GetLinearUnits();
      if (!(metres_per_unit_ > 0.0)) throw RunError(path + ": its reference system has no linear unit");
    }
  }
  GDALRasterBand* raster_band = dataset_->GetRasterBand(band);
  cells_ = std::make_unique<CellWindow>(*raster_band, path);
}

Raster::OwnCells::OwnCells(const Raster& raster) {
  dataset_.reset(open_raster(raster.path()));
  if (!dataset_) throw RunError(raster.path() + ": not a raster that GDAL can read" + gdal_reason());
  cells_ = std::make_unique<CellWindow>(*dataset_->GetRasterBand(raster.band_), raster.path());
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
  const bool column = wraps_ ? std::isfinite(pixel.column) : pixel.column >= 0.5 && pixel.column <= width_ - 0.5;
  return column && pixel.row >= 0.5 && pixel.row <= height_ - 0.5;
}

Pixel Raster::wrapped(const Pixel& pixel) const {
  if (!wraps_) return pixel;
  const double u = pixel.column - 0.5;
  return {u - std::floor(u / width_) * width_ + 0.5, pixel.row};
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

// Between the last column's centres and the first's of a raster that wraps:
// the two columns read one after the other, the sum formed as interpolate()
// forms it.
std::optional<double> interpolate_across_seam(const Raster& raster, CellWindow& cells, const Pixel& pixel) {
  const int last = raster.width() - 1;
  const AxisCells y = axis_cells(pixel.row - 0.5, raster.height());
  const std::array<int, 2> columns{last, 0};
  const std::array<int, 2> rows{y.lower, y.upper};
  const double upper_weight = pixel.column - (raster.width() - 0.5);
  const std::array<double, 2> column_weights{1.0 - upper_weight, upper_weight};
  const std::array<double, 2> row_weights{1.0 - y.upper_weight, y.upper_weight};
  std::array<std::array<double, 2>, 2> values{};
  for (std::size_t i = 0; i < 2; ++i) {
    cells.read({columns[i], y.lower, columns[i], y.upper});
    for (std::size_t j = 0; j < 2; ++j) values[j][i] = cells.value(columns[i], rows[j]);
  }
  double sum = 0.0;
  for (std::size_t j = 0; j < 2; ++j) {
    for (std::size_t i = 0; i < 2; ++i) {
      const double weight = row_weights[j] * column_weights[i];
      if (weight == 0.0) continue;
      if (std::isnan(values[j][i])) return std::nullopt;
      sum += weight * values[j][i];
    }
  }
  return sum;
}

}  // namespace

CellBox cells_around(const Raster& raster, const Pixel& position) {
  const Pixel pixel = raster.wrapped(position);
  const AxisCells x = axis_cells(pixel.column - 0.5, raster.width());
  const AxisCells y = axis_cells(pixel.row - 0.5, raster.height());
  return {x.lower, y.lower, x.upper, y.upper};
}

std::optional<double> interpolate(Raster& raster, const Pixel& pixel) {
  return interpolate(raster, raster.cells(), pixel);
}

std::optional<double> interpolate(const Raster& raster, CellWindow& cells, const Pixel& position) {
  const Pixel pixel = raster.wrapped(position);
  if (raster.on_seam(pixel)) return interpolate_across_seam(raster, cells, pixel);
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
      const double value = cells.value(columns[i], rows[j]);
      if (std::isnan(value)) return std::nullopt;
      sum += weight * value;
    }
  }
  return sum;
}

}  // namespace tarnfit::dem
