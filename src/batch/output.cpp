#include "batch/output.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "profiles/numbers.h"

namespace tarnfit::batch {
namespace {

// The shortest text of a number (profiles::append_shortest), with "nan"
// whatever the sign of a value that is not a number.
template <typename Number>
void append_number(Number value, std::string& text) {
  if (std::isnan(value)) {
    text += "nan";
  } else {
    profiles::append_shortest(text, value);
  }
}

void append_csv_cell(std::string_view cell, std::string& text) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    text += cell;
    return;
  }
  text += '"';
  for (const char c : cell) {
    if (c == '"') text += '"';
    text += c;
  }
  text += '"';
}

}  // namespace

// nlohmann-json writes the strings (the escapes, and U+FFFD for bytes that are
// not UTF-8); the numbers are written here, in the shortest form of their own
// precision, since its numbers are doubles: a float's 0.1 would become
// 0.10000000149011612, and a whole number 150 would become 150.0. Its
// serializer is made once and writes each string, held in one JSON value
// whose storage is reused, into a string of its own.
struct RowWriter::JsonStrings {
  nlohmann::json value = std::string();
  std::string escaped;
  nlohmann::detail::serializer<nlohmann::json> serializer{nlohmann::detail::output_adapter<char, std::string>(escaped),
                                                          ' ', nlohmann::json::error_handler_t::replace};

  void append(std::string_view text, std::string& out) {
    value.get_ref<std::string&>().assign(text);
    escaped.clear();
    serializer.dump(value, false, false, 0);
    out += escaped;
  }
};

// Room for the joined flags and the text of a row as a rule, so that the
// storage does not grow with the first row that is a little longer.
constexpr std::size_t kFlagsBytes = 256;
constexpr std::size_t kRowBytes = 2048;

RowWriter::RowWriter(Format format) : format_(format) {
  if (format_ == Format::json) json_ = std::make_unique<JsonStrings>();
  flags_.reserve(kFlagsBytes);
}

RowWriter::~RowWriter() = default;

void RowWriter::write(const ProfileResult& row, std::string& text) {
  row_fields(row, flags_, fields_);
  write_views(text);
}

void RowWriter::write(const std::vector<Field>& fields, std::string& text) {
  fields_.clear();
  for (const Field& field : fields) {
    fields_.push_back({field.name, std::visit([](const auto& value) -> ValueView { return value; }, field.value)});
  }
  write_views(text);
}

void RowWriter::write_views(std::string& text) {
  text.clear();
  text.reserve(kRowBytes);
  if (format_ == Format::csv) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) text += ',';
      append(fields_[i].value, text);
    }
    text += '\n';
    return;
  }
  text += '{';
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) text += ',';
    json_->append(fields_[i].name, text);
    text += ':';
    append(fields_[i].value, text);
  }
  text += "}\n";
}

void RowWriter::append(const ValueView& value, std::string& text) {
  const bool csv = format_ == Format::csv;
  std::visit(
      [&](const auto& v) {
        using Type = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Type, std::monostate>) {
          if (!csv) text += "null";
        } else if constexpr (std::is_same_v<Type, std::string_view>) {
          if (csv) {
            append_csv_cell(v, text);
          } else {
            json_->append(v, text);
          }
        } else if constexpr (std::is_same_v<Type, std::int64_t>) {
          profiles::append_shortest(text, v);
        } else if (csv || std::isfinite(v)) {
          append_number(v, text);
        } else {
          text += "null";
        }
      },
      value);
}

std::string number_text(float value) {
  std::string text;
  append_number(value, text);
  return text;
}

std::string number_text(double value) {
  std::string text;
  append_number(value, text);
  return text;
}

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
  RowWriter(format).write(fields, text);
  return text;
}

}  // namespace tarnfit::batch
