// Reading a finished tarnfit listing back: the run title, the last return line,
// the last parameter values block and the final fit table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfit::plot {

// What the picture needs from the listing. Line numbers count from 1.
struct FinalReport {
  std::string title;  // the 60 characters of the run header
  std::int32_t return_code = 0;
  std::string message;         // the return line's message, trailing blanks removed
  std::string function_value;  // "FUNCTION VALUE:" as the listing shows it, blanks removed
  // RELIEF, AXMAX, EXPO, SCALE as in the last "PARAMETER VALUES:" block, with the
  // field texts kept for comparing them with the input's start values.
  std::array<double, 4> params{};
  std::array<std::string, 4> param_fields{};
  // A searched parameter (its limits apart) whose value, written as the
  // parameter table writes its limits, is its lower or its upper limit.
  std::array<bool, 4> at_lower{};
  std::array<bool, 4> at_upper{};
  long params_line = 0;      // line of the "PARAMETER VALUES:" heading
  bool double_form = false;  // the third stage's "PARAMETER VALUES :" in exponent form
  std::size_t fit_rows = 0;  // rows of the final fit table
  long fit_table_line = 0;   // line of the final fit table's column heading
};

// Reads the listing `name` in the working directory. A file that is missing, not
// a tarnfit listing or unfinished is an io::FileError naming the file.
FinalReport read_listing(const std::string& name);

// The same from the listing's text; `name` is used in the messages.
FinalReport parse_listing(std::string_view text, const std::string& name);

}  // namespace tarnfit::plot
