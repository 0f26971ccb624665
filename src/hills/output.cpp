/*
 * Turns the summit rows into CSV text or point features. Both forms take their values from
 * values_of and their columns from summit_fields, so the two outputs agree in content and order.
 * Single-precision numbers pass through their shortest text first, and the CSV then formats the
 * resulting variants with Text.
 */
#include "hills/output.h"

#include <variant>

#include "profiles/numbers.h"

namespace tarnfit::hills {
namespace {

using gis::FieldKind;
using gis::FieldValue;

// A single-precision value as the double that its shortest text reads as,
// so that the layer holds what the CSV shows.
FieldValue real(float value) { return std::stod(profiles::shortest_text(value)); }
// An absent value becomes an empty field value rather than 0, which would read as a measurement.
FieldValue real(const std::optional<float>& value) { return value ? real(*value) : FieldValue{}; }

// Flags a and b give "a;b", and no flags give empty text. The semicolon keeps them within one CSV
// column.
std::string joined(const std::vector<std::string>& flags) {
  std::string text;
  for (const std::string& flag : flags) text += (text.empty() ? "" : ";") + flag;
  return text;
}

// The order must match summit_fields entry by entry, since values are paired with columns by
// position only. An elevation of 0.1f is stored as 0.1, not as the longer double that a direct
// conversion gives.
std::vector<FieldValue> values_of(const SummitRow& row) {
  return {row.id,
          row.at.x,
          row.at.y,
          real(row.elevation),
          real(row.prominence),
          real(row.prominence_max),
          real(row.col_elevation),
          row.col_at.x,
          row.col_at.y,
          real(row.isolation),
          real(row.radius),
          real(row.base),
          joined(row.flags)};
}

// std::visit needs an overload for every alternative of the variant, so the integer one is
// required although values_of produces none.
struct Text {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(double value) const { return profiles::shortest_text(value); }
};

}  // namespace

// Built on the first call and shared by reference afterwards. A column added here needs its value
// at the same place in values_of.
const std::vector<gis::LayerField>& summit_fields() {
  static const std::vector<gis::LayerField> fields{{"id", FieldKind::text},
                                                   {"x", FieldKind::real},
                                                   {"y", FieldKind::real},
                                                   {"elevation", FieldKind::real},
                                                   {"prominence", FieldKind::real},
                                                   {"prominence_max", FieldKind::real},
                                                   {"col_elevation", FieldKind::real},
                                                   {"col_x", FieldKind::real},
                                                   {"col_y", FieldKind::real},
                                                   {"isolation", FieldKind::real},
                                                   {"radius", FieldKind::real},
                                                   {"base", FieldKind::real},
                                                   {"flags", FieldKind::text}};
  return fields;
}

std::string summits_csv(const std::vector<SummitRow>& rows) {
  std::string text;
  for (const auto& field : summit_fields()) text += (text.empty() ? "" : ",") + field.name;
  text += '\n';
  for (const SummitRow& row : rows) {
    // Testing for empty text, as the heading does, would not work here because the heading is
    // already in it.
    bool first = true;
    for (const FieldValue& value : values_of(row)) {
      if (!first) text += ',';
      first = false;
      // Text is written without quotes, which relies on ids and flags holding no comma or line
      // break.
      text += std::visit(Text{}, value);
    }
    text += '\n';
  }
  return text;
}

std::vector<gis::Feature> summit_features(const std::vector<SummitRow>& rows) {
  std::vector<gis::Feature> features;
  features.reserve(rows.size());
  for (const SummitRow& row : rows) features.push_back({{row.at}, values_of(row)});
  return features;
}

}  // namespace tarnfit::hills
