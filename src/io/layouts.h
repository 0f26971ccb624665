// One function per output line of the run, each named after its label and
// producing that line's records in their fixed column layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/record_writer.h"

namespace tarnfit::io {

inline constexpr int kTitleLength = 60;
inline constexpr int kNameLength = 8;
inline constexpr int kMessageLength = 64;

// Listing: the title (60 characters), the time limit and the skip code.
void write_run_header(RecordWriter& out, std::string_view title, float time_limit, std::int32_t skip_code);

// Listing: the parameter count line with the parameter table heading.
void write_parameter_count_line(RecordWriter& out, std::int32_t n_params);

// Listing: one row of the parameter table.
void write_parameter_table_row(RecordWriter& out, std::int32_t index, std::string_view name, float start_value,
                               float step_control, double lower_limit, double upper_limit);

// Listing: " CALCULATIONS STARTED" with its empty records.
void write_calculations_started_line(RecordWriter& out);

// Listing: the return code, its 64-character message and the best value.
void write_return_line(RecordWriter& out, std::int32_t code, std::string_view message, float best_value);

// Listing: the parameter values in single precision ("PARAMETER VALUES:").
void write_parameter_values_line(RecordWriter& out, std::span<const std::string> names,
                                 std::span<const float> values);

// Listing: the parameter values in double precision ("PARAMETER VALUES :").
void write_parameter_values_line_double(RecordWriter& out, std::span<const std::string> names,
                                        std::span<const double> values);

// Listing and console: the three heading records of the fit table.
void write_fit_table_heading(RecordWriter& out);

// Listing and console: distance, height and fitted height of one point.
void write_fit_table_row(RecordWriter& out, float distance, float height, float fitted_height);

// The same row for the console. The console takes the first character of a record
// as its line control, so a row whose distance fills all 12 columns (a sign or a
// digit in column 1) gets a blank in front: no digit or sign is lost on screen.
void write_fit_table_row_console(RecordWriter& out, float distance, float height, float fitted_height);

// Console: the pass count, the misfit and the four parameters.
void write_best_minimum_lines(RecordWriter& out, std::int32_t npass, double misfit, std::span<const double> params);

// Listing: the digit conversion's error line for the offending character.
void write_numct_error_line(RecordWriter& out, char c);

// Console: the year conversion's error line for the year y.
void write_yr4c_error_line(RecordWriter& out, std::int32_t year);

}  // namespace tarnfit::io
