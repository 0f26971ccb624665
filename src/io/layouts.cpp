#include "io/layouts.h"

#include "io/fields.h"

namespace tarnfit::io {

void write_run_header(RecordWriter& out, std::string_view title, float time_limit, std::int32_t skip_code) {
  out.record("1");
  out.record("");
  out.record("");
  std::string line = " *** ";
  append_chars(line, title, kTitleLength);
  line += " ***";
  out.record(line);
  out.record("");
  line = "     EVOL TIME LIMIT=";
  append_fixed(line, time_limit, 6, 0);
  line += "  SECONDS     SKIP=";
  append_integer(line, skip_code, 3);
  out.record(line);
  out.record("");
  out.record("");
}

void write_parameter_count_line(RecordWriter& out, std::int32_t n_params) {
  std::string line = " NUMBER OF PARAMETERS FOR THIS STUDY :";
  append_integer(line, n_params, 3);
  out.record(line);
  out.record("");
  out.record(" PARAMETER  START VALUE  STEP CONTROL  LOWER LIMIT  UPPER LIMIT");
  out.record(" ---------  -----------  ------------  -----------  -----------");
  out.record("");
  out.record("");
}

void write_parameter_table_row(RecordWriter& out, std::int32_t index, std::string_view name, float start_value,
                               float step_control, double lower_limit, double upper_limit) {
  std::string line = " ";
  append_integer(line, index, 2);
  line += ' ';
  append_chars(line, name, kNameLength);
  line += ' ';
  append_exponent(line, start_value, 10, 4);
  line += "   ";
  append_exponent(line, step_control, 10, 4);
  line += "    ";
  append_exponent(line, lower_limit, 10, 4);
  line += "   ";
  append_exponent(line, upper_limit, 10, 4);
  out.record(line);
}

void write_calculations_started_line(RecordWriter& out) {
  out.record(" ");
  out.record("");
  out.record(" CALCULATIONS STARTED");
  for (int i = 0; i < 4; ++i) out.record("");
}

void write_return_line(RecordWriter& out, std::int32_t code, std::string_view message, float best_value) {
  std::string line = "1RETURN VALUE:";
  append_integer(line, code, 2);
  line += "     ";
  std::string padded(message.substr(0, kMessageLength));
  padded.resize(kMessageLength, ' ');
  line += padded;
  line += "     FUNCTION VALUE:";
  append_fixed(line, best_value, 20, 5);
  out.record(line);
  out.record("");
}

namespace {

template <class Real, class AppendValue>
void write_values(RecordWriter& out, const char* heading, std::span<const std::string> names,
                  std::span<const Real> values, AppendValue append_value) {
  out.record(heading);
  for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
    std::string line(19, ' ');
    append_chars(line, names[i], kNameLength);
    line += '=';
    append_value(line, values[i]);
    out.record(line);
  }
  out.record("");
}

}  // namespace

void write_parameter_values_line(RecordWriter& out, std::span<const std::string> names,
                                 std::span<const float> values) {
  write_values(out, " PARAMETER VALUES:", names, values,
               [](std::string& line, float value) { append_fixed(line, value, 15, 5); });
}

void write_parameter_values_line_double(RecordWriter& out, std::span<const std::string> names,
                                        std::span<const double> values) {
  write_values(out, " PARAMETER VALUES :", names, values,
               [](std::string& line, double value) { append_exponent(line, value, 15, 5, 'D'); });
}

void write_fit_table_heading(RecordWriter& out) {
  out.record("  ");
  out.record("     Distance     Height     Fitted Value");
  out.record("  ");
}

namespace {

// A fit table has a row per point, so every row of this thread is built in one
// line buffer, made once: a blank in front (for the console) and the 36 columns.
std::string_view fit_table_row(float distance, float height, float fitted_height) {
  thread_local std::string line;
  line.assign(1, ' ');
  append_fixed(line, distance, 12, 1);
  append_fixed(line, height, 12, 1);
  append_fixed(line, fitted_height, 12, 1);
  return line;
}

}  // namespace

void write_fit_table_row(RecordWriter& out, float distance, float height, float fitted_height) {
  out.record(fit_table_row(distance, height, fitted_height).substr(1));
}

void write_fit_table_row_console(RecordWriter& out, float distance, float height, float fitted_height) {
  const std::string_view line = fit_table_row(distance, height, fitted_height);
  out.record(line[1] != ' ' ? line : line.substr(1));
}

void write_best_minimum_lines(RecordWriter& out, std::int32_t npass, double misfit, std::span<const double> params) {
  std::string line = " BEST MINIMUM: (NPASS=";
  append_integer(line, npass, 4);
  line += ')';
  append_general(line, misfit, 12, 6);
  out.record(line);
  line = " Q = ";
  for (std::size_t i = 0; i < 4 && i < params.size(); ++i) append_general(line, params[i], 12, 6);
  out.record(line);
}

void write_numct_error_line(RecordWriter& out, char c) {
  std::string line = " ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = ";
  line += c;
  out.record(line);
}

void write_yr4c_error_line(RecordWriter& out, std::int32_t year) {
  out.record(" ERROR in YR4C --- Year not recognized:  " + std::to_string(year));
}

}  // namespace tarnfit::io
