#include "batch/output.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnfit::batch {
namespace {

template <typename Number>
std::string shortest(Number value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string csv_cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

struct CsvValue {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& text) const { return csv_cell(text); }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(float value) const { return shortest(value); }
  std::string operator()(double value) const { return shortest(value); }
};

// nlohmann-json writes the strings (the escapes, and U+FFFD for bytes that are
// not UTF-8); the numbers are written here, in the shortest form of their own
// precision, since its numbers are doubles: a float's 0.1 would become
// 0.10000000149011612, and a whole number 150 would become 150.0.
struct JsonValue {
  std::string operator()(std::monostate) const { return "null"; }
  std::string operator()(const std::string& text) const {
    // Bytes that are not UTF-8 (a Latin-1 title, say) become U+FFFD.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(float value) const { return std::isfinite(value) ? shortest(value) : "null"; }
  std::string operator()(double value) const { return std::isfinite(value) ? shortest(value) : "null"; }
};

}  // namespace

std::string number_text(float value) { return shortest(value); }
std::string number_text(double value) { return shortest(value); }

std::string header_text(Format format) {
  if (format == Format::json) return {};
  std::string text;
  for (const std::string_view name : column_names()) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text + "\n";
}

std::string row_text(Format format, const std::vector<Field>& fields) {
  std::string text;
  if (format == Format::csv) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += ',';
      text += std::visit(CsvValue{}, fields[i].value);
    }
    return text + "\n";
  }
  text = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ',';
    text += JsonValue{}(std::string(fields[i].name)) + ":" + std::visit(JsonValue{}, fields[i].value);
  }
  return text + "}\n";
}

}  // namespace tarnfit::batch
