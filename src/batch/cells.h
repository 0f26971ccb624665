// The cells of a profile export: a number read exactly as written, or no data.
#pragma once

#include <string_view>

namespace tarnfit::batch {

// The text without blanks and tabs around it.
std::string_view trim(std::string_view text);

enum class Cell { number, no_data, out_of_range };

// A cell's number: blanks around it allowed, a leading "+", and with the
// semicolon separator a decimal comma. Blank, words and values that are not
// finite numbers ("NaN", "-9999" is a number) are no data.
Cell parse_cell(std::string_view text, char separator, double& value);

}  // namespace tarnfit::batch
