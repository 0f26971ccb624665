/*
 * Turns hill records into the point features of a GeoPackage layer and hands them to
 * gis::write_geopackage. The reference system is settled first, from the records' own crs texts;
 * then the columns are taken from the first record and the values from each record in turn.
 * Columns and values are matched by position alone, so the records must list the same fields in
 * the same order. Failures travel as gis::LayerError up to the extern "C" function at the end,
 * which turns them into false and a text.
 */
#include "batch/summary_layer.h"

#include <algorithm>
#include <optional>

#include <ogr_spatialref.h>

#include "gis/layer.h"

namespace tarnfit::batch {
namespace {

// The result refers into `record`, or to a shared default Value when no field has the name, so it
// must not outlive the record.
const Value& value_of(const HillRecord& record, std::string_view name) {
  static const Value none;
  const auto field = std::find_if(record.begin(), record.end(), [&](const Field& f) { return f.name == name; });
  return field != record.end() ? field->value : none;
}

// Nothing is converted: a value held as float, integer or text gives nothing, just as a missing
// column does.
std::optional<double> number_of(const HillRecord& record, std::string_view name) {
  const Value& value = value_of(record, name);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return std::nullopt;
}

std::string text_of(const HillRecord& record, std::string_view name) {
  const auto* text = std::get_if<std::string>(&value_of(record, name));
  return text != nullptr ? *text : std::string();
}

// The kind follows from the column's name, not from its values. A new text or whole-number column
// has to be named here, or it is declared real.
gis::FieldKind kind_of(std::string_view column) {
  if (column == "hill" || column == "mean_flags" || column == "crs") return gis::FieldKind::text;
  if (column == "profiles" || column == "good_fits") return gis::FieldKind::integer;
  return gis::FieldKind::real;
}

gis::FieldValue attribute(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* single = std::get_if<float>(&value)) return static_cast<double>(*single);
  return std::monostate{};
}

std::optional<gis::Point> centre_of(const HillRecord& record) {
  const auto x = number_of(record, "x"), y = number_of(record, "y");
  if (!x || !y) return std::nullopt;
  return gis::Point{*x, *y};
}

// The one reference system of the hills' centres, as AUTHORITY:CODE.
std::string centres_crs(const std::string& path, const std::vector<HillRecord>& records) {
  std::string crs, first_hill;
  for (const HillRecord& record : records) {
    // A hill without a centre is passed over before its crs is looked at, so it can neither cause
    // a conflict nor supply the layer's system.
    if (!centre_of(record)) continue;
    const std::string hill = text_of(record, "hill");
    const std::string own = text_of(record, "crs");
    if (own.empty()) {
      throw gis::LayerError(path + ": the centre of hill " + hill +
                            " has no reference system (its profiles' crs column is empty or differs): a layer "
                            "needs one");
    }
    // `own` is not empty here, so an empty `crs` marks the first centre. Later ones are compared
    // as plain text: EPSG:27700 followed by EPSG:4326 throws, naming both hills.
    if (crs.empty()) {
      crs = own;
      first_hill = hill;
    } else if (own != crs) {
      throw gis::LayerError(path + ": the hills' centres are in more than one reference system (" + crs + " of " +
                            first_hill + ", " + own + " of " + hill + "): a layer holds one");
    }
  }
  if (crs.empty()) {
    throw gis::LayerError(path +
                          ": no hill has a centre (the columns x, y and crs of tarnfit-profile's CSV): a layer "
                          "needs one");
  }
  return crs;
}

}  // namespace

void write_summary_layer(const std::string& path, const std::vector<HillRecord>& records) {
  const std::string crs_name = centres_crs(path, records);
  OGRSpatialReference crs;
  if (crs.SetFromUserInput(crs_name.c_str()) != OGRERR_NONE) {
    throw gis::LayerError(path + ": the reference system " + crs_name + " of the centres is not one that GDAL knows");
  }
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);  // x east, y north, as the centres are given
  // The definition keeps a pointer to `crs`, which therefore has to live until the write below is
  // done.
  gis::LayerDefinition definition{kSummaryLayerName, gis::Geometry::point, &crs, {}};
  // front() has a record to give, because centres_crs throws when the list is empty.
  for (const Field& field : records.front())
    definition.fields.push_back({std::string(field.name), kind_of(field.name)});
  std::vector<gis::Feature> features;
  features.reserve(records.size());
  for (const HillRecord& record : records) {
    gis::Feature feature;
    // Without a centre the feature keeps an empty point list but is still added, so the hill's
    // attributes are not lost.
    if (const auto centre = centre_of(record)) feature.points.push_back(*centre);
    for (const Field& field : record) feature.values.push_back(attribute(field.value));
    features.push_back(std::move(feature));
  }
  gis::write_geopackage(path, definition, features);
}

}  // namespace tarnfit::batch

extern "C" [[gnu::visibility("default")]] bool tarnfit_write_summary_layer(
    const std::string& path, const std::vector<tarnfit::batch::HillRecord>& records, std::string& problem) noexcept {
  try {
    tarnfit::batch::write_summary_layer(path, records);
    return true;
  } catch (const std::exception& error) {
    problem = error.what();
  }
  return false;
}
