/*
 * Builds a complete GeoPackage under a temporary name and gives it its final name only once GDAL
 * has closed it without an error. write_geopackage checks the target, makes the scratch folder and
 * calls write_layer, which creates the layer and its fields and then adds the features in one
 * transaction. Failures leave as LayerError, and the destructors then close the dataset and remove
 * the folder.
 */
#include "gis/layer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "io/new_file.h"

namespace tarnfit::gis {
namespace {

// Gives ": text" or nothing, so it can be appended to a message as it is. GDAL keeps its last
// error until it is reset, which is why write_layer resets it before starting.
std::string gdal_reason() {
  const char* message = CPLGetLastErrorMsg();
  return (message != nullptr && *message != '\0') ? std::string(": ") + message : std::string();
}

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};

OGRFieldType field_type(FieldKind kind) {
  switch (kind) {
    case FieldKind::text: return OFTString;
    case FieldKind::integer: return OFTInteger64;
    // Leaves the switch for the return below, so the function returns a type on every path.
    case FieldKind::real: break;
  }
  return OFTReal;
}

// A folder of its own beside the file, removed with what is in it.
class ScratchFolder {
 public:
  // The folder must be on the target's file system, because a hard link cannot cross to another
  // one. A bare name such as "a.gpkg" has an empty parent and uses ".".
  explicit ScratchFolder(const std::string& beside) {
    const std::filesystem::path parent = std::filesystem::path(beside).parent_path();
    std::string pattern = (parent.empty() ? std::string(".") : parent.string()) + "/.tarnfit-layer-XXXXXX";
    // mkdtemp replaces the six X characters inside pattern itself, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw LayerError(beside + ": cannot make a scratch folder beside it: " + std::strerror(errno));
    }
    path_ = pattern;
  }
  // The error_code form does not throw on a failed removal, which matters when this runs while a
  // LayerError is unwinding. A file already linked into place survives, since only its scratch
  // name goes.
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void set_value(OGRFeature& feature, int index, const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    feature.SetField(index, text->c_str());
  } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    feature.SetField(index, static_cast<GIntBig>(*whole));
  } else if (const auto* real = std::get_if<double>(&value)) {
    feature.SetField(index, *real);
  } else {
    // The empty alternative is stored as an explicit null.
    feature.SetFieldNull(index);
  }
}

// A point layer takes only the first point. Null means no geometry is set on the record.
std::unique_ptr<OGRGeometry> geometry_of(const Feature& feature, Geometry kind) {
  if (feature.points.empty()) return nullptr;
  if (kind == Geometry::point) {
    const Point& p = feature.points.at(0);
    return std::make_unique<OGRPoint>(p.x, p.y);
  }
  auto line = std::make_unique<OGRLineString>();
  for (const Point& p : feature.points) line->addPoint(p.x, p.y);
  return line;
}

void write_layer(const std::string& path, const LayerDefinition& definition, const std::vector<Feature>& features) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  if (driver == nullptr) throw LayerError(path + ": this GDAL has no GeoPackage driver");
  CPLErrorReset();
  std::unique_ptr<GDALDataset, DatasetCloser> dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!dataset) throw LayerError(path + ": cannot create the GeoPackage" + gdal_reason());
  OGRSpatialReference crs(*definition.crs);
  OGRLayer* layer = dataset->CreateLayer(definition.name.c_str(), &crs,
                                         definition.geometry == Geometry::point ? wkbPoint : wkbLineString, nullptr);
  if (layer == nullptr) throw LayerError(path + ": cannot create the layer" + gdal_reason());
  for (const LayerField& field : definition.fields) {
    OGRFieldDefn field_definition(field.name.c_str(), field_type(field.kind));
    if (layer->CreateField(&field_definition) != OGRERR_NONE) {
      throw LayerError(path + ": cannot create the field " + field.name + gdal_reason());
    }
  }
  // A GeoPackage is an SQLite database: without one transaction around the loop, each feature
  // would be committed separately and a large layer would be slow.
  if (dataset->StartTransaction() != OGRERR_NONE) throw LayerError(path + ": cannot write" + gdal_reason());
  for (const Feature& feature : features) {
    OGRFeature record(layer->GetLayerDefn());
    // Values are matched to fields by position, so they must follow the order of
    // definition.fields.
    for (std::size_t i = 0; i < feature.values.size(); ++i) set_value(record, static_cast<int>(i), feature.values[i]);
    // SetGeometryDirectly takes ownership, hence the release.
    if (auto geometry = geometry_of(feature, definition.geometry)) record.SetGeometryDirectly(geometry.release());
    if (layer->CreateFeature(&record) != OGRERR_NONE)
      throw LayerError(path + ": cannot write a feature" + gdal_reason());
  }
  if (dataset->CommitTransaction() != OGRERR_NONE) throw LayerError(path + ": cannot write" + gdal_reason());
  // Closing can still write to the file, and a failure there shows up in GDAL's error state. The
  // state is cleared first so that an earlier message is not taken for a failure of the close, and
  // the pointer is released so that the dataset is closed only once.
  CPLErrorReset();
  GDALDataset* closing = dataset.release();
  GDALClose(GDALDataset::ToHandle(closing));
  if (CPLGetLastErrorType() >= CE_Failure) {
    throw LayerError(path + ": cannot write" + gdal_reason());
  }
}

}  // namespace

void write_geopackage(const std::string& path, const LayerDefinition& definition,
                      const std::vector<Feature>& features) {
  // Fails early, before any GDAL work. The name can still be taken while the layer is written, so
  // the link below decides.
  check_new_path(path);
  const ScratchFolder scratch(path);
  const std::string made = scratch.path() + "/layer.gpkg";
  write_layer(made, definition, features);
  // link(2), unlike rename(2), fails where the name is taken.
  if (::link(made.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) throw LayerError(io::already_exists(path));
    throw LayerError(path + ": cannot create: " + std::strerror(errno));
  }
}

}  // namespace tarnfit::gis
