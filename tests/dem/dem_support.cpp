/*
 * Makes small GeoTIFFs through GDAL, spoils single tiles of them on disk, and turns program output
 * into lines and table rows. Damage is written with the system's own file calls, which do not see
 * GDAL's in-memory files, so a raster meant for it needs an ordinary path. A raster that cannot be
 * created, written, opened or damaged throws std::runtime_error, which stops a test at its setup.
 */
#include "dem_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace tarnfit::dem::testing {

void write_raster(const std::string& path, const TestRaster& layout) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  const std::string side = std::to_string(layout.tile);
  // GDAL reads the list up to the first null, so the block sizes fill slots 2 and 3 and slot 4
  // stays null as the end. The list holds bare pointers: block_x and block_y must live until
  // Create returns.
  const char* tiled[] = {"TILED=YES", "COMPRESS=DEFLATE", nullptr, nullptr, nullptr};
  const std::string block_x = "BLOCKXSIZE=" + side;
  const std::string block_y = "BLOCKYSIZE=" + side;
  tiled[2] = block_x.c_str();
  tiled[3] = block_y.c_str();
  GDALDataset* dataset = driver->Create(path.c_str(), layout.width, layout.height, 1,
                                        !layout.floating ? GDT_Int16
                                        : layout.wide    ? GDT_Float64
                                                         : GDT_Float32,
                                        layout.tile > 0 ? const_cast<char**>(tiled) : nullptr);
  if (dataset == nullptr) throw std::runtime_error("cannot create " + path);
  std::array<double, 6> geotransform = layout.geotransform;
  dataset->SetGeoTransform(geotransform.data());
  if (!layout.crs.empty()) {
    OGRSpatialReference crs;
    crs.SetFromUserInput(layout.crs.c_str());
    dataset->SetSpatialRef(&crs);
  }
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (layout.nodata) band->SetNoDataValue(*layout.nodata);
  if (layout.scale != 1.0) band->SetScale(layout.scale);
  if (layout.offset != 0.0) band->SetOffset(layout.offset);
  // RasterIO takes a mutable buffer even for writing, hence the copy of the const layout's values.
  // It needs width * height of them and converts each from double to the band's type. Scale and
  // offset are only recorded in the file, so these are the raw values, not elevations.
  std::vector<double> values = layout.values;
  const CPLErr status = band->RasterIO(GF_Write, 0, 0, layout.width, layout.height, values.data(), layout.width,
                                       layout.height, GDT_Float64, 0, 0, nullptr);
  // Closed before the status is looked at, so that a failed write releases the dataset too.
  GDALClose(GDALDataset::ToHandle(dataset));
  if (status != CE_None) throw std::runtime_error("cannot write " + path);
}

void damage_tile(const std::string& path, int column, int row) {
  GDALDataset* dataset = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (dataset == nullptr) throw std::runtime_error("cannot open " + path);
  const std::string item = "BLOCK_OFFSET_" + std::to_string(column) + "_" + std::to_string(row);
  const char* offset = dataset->GetRasterBand(1)->GetMetadataItem(item.c_str(), "TIFF");
  const char* size_item = dataset->GetRasterBand(1)->GetMetadataItem(
      ("BLOCK_SIZE_" + std::to_string(column) + "_" + std::to_string(row)).c_str(), "TIFF");
  if (offset == nullptr || size_item == nullptr) throw std::runtime_error("no tile offset in " + path);
  // Both strings belong to the open dataset, so they are turned into numbers before it is closed.
  const long at = std::stol(offset);
  const long size = std::stol(size_item);
  GDALClose(GDALDataset::ToHandle(dataset));
  const int fd = ::open(path.c_str(), O_WRONLY);
  // Exactly as long as the compressed tile, so the bytes of its neighbours and the file's
  // directory stay as they were. A short write counts as a failure.
  const std::string garbage(static_cast<std::size_t>(size), '\xff');
  const bool written = fd >= 0 && ::pwrite(fd, garbage.data(), garbage.size(), at) == static_cast<ssize_t>(size);
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("cannot damage " + path);
}

tarnfit::testing::ProcessResult run_profile(const std::vector<std::string>& arguments, const std::string& dir) {
  return tarnfit::testing::run_program(TARNFIT_PROFILE_BINARY, dir, arguments);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

std::vector<std::string> split_csv_record(const std::string& record) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(record);
  while (std::getline(in, field, ',')) fields.push_back(field);
  // getline yields nothing after a last comma: "C,1,2," would give three fields, and this adds the
  // empty fourth.
  if (!record.empty() && record.back() == ',') fields.emplace_back();
  return fields;
}

}  // namespace

std::vector<std::map<std::string, std::string>> read_table(const std::string& text) {
  const auto lines = lines_of(text);
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const auto heading = split_csv_record(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = split_csv_record(lines[i]);
    std::map<std::string, std::string> row;
    // A short record leaves its last headings out of the map, so at() throws for them; fields
    // beyond the heading are dropped.
    for (std::size_t j = 0; j < heading.size() && j < fields.size(); ++j) row[heading[j]] = fields[j];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarnfit::dem::testing
