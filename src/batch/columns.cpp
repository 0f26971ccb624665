/*
 * Finds a header's column by name, by exact spelling first and then by a normalised key, and lists
 * the header for messages.
 */
#include "batch/columns.h"

#include <string_view>

#include "batch/cells.h"

namespace tarnfit::batch {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A header name without blanks around it, without a unit in parentheses or
// brackets after it, in lower case.
std::string column_key(std::string_view name) {
  name = trim(name);
  // "Height (m)" gives the key "height". With open > 0, a name that is only "(m)" keeps its text
  // instead of becoming an empty key.
  if (!name.empty() && (name.back() == ')' || name.back() == ']')) {
    const auto open = name.find_last_of(name.back() == ')' ? '(' : '[');
    if (open != std::string_view::npos && open > 0) name = trim(name.substr(0, open));
  }
  return lower_ascii(name);
}

}  // namespace

std::string header_list(const std::vector<std::string>& header) {
  std::string list;
  for (const std::string& name : header) {
    if (!list.empty()) list += ", ";
    list += "\"" + name + "\"";
  }
  return list;
}

std::optional<std::size_t> find_column(const std::vector<std::string>& header, const std::string& wanted,
                                       const std::vector<std::string>& defaults) {
  const auto find = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (trim(header[i]) == trim(name)) return i;
    }
    // A second pass over the whole header, so that an exact spelling in a later column wins over a
    // key match in an earlier one.
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (column_key(header[i]) == column_key(name)) return i;
    }
    return std::nullopt;
  };
  // A column asked for by name does not fall back to the defaults.
  if (!wanted.empty()) return find(wanted);
  for (const std::string& name : defaults) {
    if (const auto column = find(name)) return column;
  }
  return std::nullopt;
}

}  // namespace tarnfit::batch
