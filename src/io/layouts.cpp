/*
 * Writes the lines of a run's output: header, parameter tables, results, fit table and error
 * lines. The functions fill a layout through LineBuilder, whose calls must follow the order of the
 * layout's fields, and hand the line to a RecordWriter. A writer that discards its records is
 * tested first, so no line is formatted for it. Fit table rows take one shared path, which can
 * send a single built line to both listing and console.
 */
#include "io/layouts.h"

#include "io/fields.h"

namespace tarnfit::io {

// The layouts agree with the widths the fields have always had.
static_assert(kTitleLine.length() == 69);
static_assert(kReturnLine.length() == 125);
// The float and double rows differ in how the value is rendered but must stay equally wide. A
// layout edit that changes a width stops the build here.
static_assert(kParameterValuesRow.length() == 43 && kParameterValuesRowDouble.length() == 43);
static_assert(kFitTableRow.length() == 36);

void write_run_header(RecordWriter& out, std::string_view title, float time_limit, std::int32_t skip_code) {
  if (out.discards()) return;
  // ListingFile::record keeps this as a line holding "1", while Console::record takes the 1 as a
  // control character and writes a form feed instead.
  out.record("1");
  out.record("");
  out.record("");
  out.record(LineBuilder(kTitleLine).left_aligned(title).line());
  out.record("");
  out.record(LineBuilder(kTimeLimitLine).fixed(time_limit).integer(skip_code).line());
  out.record("");
  out.record("");
}

void write_parameter_count_line(RecordWriter& out, std::int32_t n_params) {
  if (out.discards()) return;
  out.record(LineBuilder(kParameterCountLine).integer(n_params).line());
  out.record("");
  out.record(kParameterTableHeading);
  out.record(kParameterTableRule);
  out.record("");
  out.record("");
}

// The start value and step control are passed on as float and the limits as double, so the limits
// are not narrowed on the way to their fields.
void write_parameter_table_row(RecordWriter& out, std::int32_t index, std::string_view name, float start_value,
                               float step_control, double lower_limit, double upper_limit) {
  if (out.discards()) return;
  out.record(LineBuilder(kParameterTableRow)
                 .integer(index)
                 .chars(name)
                 .exponent(start_value)
                 .exponent(step_control)
                 .exponent(lower_limit)
                 .exponent(upper_limit)
                 .line());
}

void write_calculations_started_line(RecordWriter& out) {
  if (out.discards()) return;
  // A line of one blank, unlike the empty one after it: a listing keeps the difference, though
  // Console::record shows both as empty lines.
  out.record(" ");
  out.record("");
  out.record(kCalculationsStarted);
  for (int i = 0; i < 4; ++i) out.record("");
}

void write_return_line(RecordWriter& out, std::int32_t code, std::string_view message, float best_value) {
  if (out.discards()) return;
  out.record(LineBuilder(kReturnLine).integer(code).left_aligned(message).fixed(best_value).line());
  out.record("");
}

void write_parameter_values_line(RecordWriter& out, std::span<const std::string> names, std::span<const float> values) {
  if (out.discards()) return;
  out.record(kParameterValuesHeading);
  // Stops at the shorter of the two spans: 4 values with 3 names give 3 rows.
  for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
    out.record(LineBuilder(kParameterValuesRow).chars(names[i]).fixed(values[i]).line());
  }
  out.record("");
}

void write_parameter_values_line_double(RecordWriter& out, std::span<const std::string> names,
                                        std::span<const double> values) {
  if (out.discards()) return;
  out.record(kParameterValuesHeadingDouble);
  for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
    out.record(LineBuilder(kParameterValuesRowDouble).chars(names[i]).exponent(values[i]).line());
  }
  out.record("");
}

void write_fit_table_heading(RecordWriter& out) {
  if (out.discards()) return;
  out.record(kFitTableSpacer);
  out.record(kFitTableHeading);
  out.record(kFitTableSpacer);
}

namespace {

// A fit table has a row per point: the rows of a thread are built in one line
// buffer, handed to the builder and taken back, so that no row allocates.
template <class Write>
void with_fit_table_row(float distance, float height, float fitted_height, Write write) {
  // One buffer per thread, so threads can build rows at the same time without a lock. While a row
  // is being written the buffer is moved out, so write must not start another row on this thread.
  thread_local std::string buffer;
  LineBuilder row(kFitTableRow, std::move(buffer));
  // A reference, so that write can change the line in place. It has to be moved back into buffer
  // before row goes out of scope.
  std::string& line = row.fixed(distance).fixed(height).fixed(fitted_height).line();
  write(line);
  buffer = std::move(line);
}

}  // namespace

void write_fit_table_rows(RecordWriter* listing, RecordWriter* console, float distance, float height,
                          float fitted_height) {
  // A discarding writer is treated like a null one, so the row is built only if at least one of
  // the two will take it.
  if (listing != nullptr && listing->discards()) listing = nullptr;
  if (console != nullptr && console->discards()) console = nullptr;
  if (listing == nullptr && console == nullptr) return;
  with_fit_table_row(distance, height, fitted_height, [listing, console](std::string& line) {
    // The listing comes first because the console step may insert a blank into this same string,
    // which would shift the listing's columns.
    if (listing != nullptr) listing->record(line);
    if (console == nullptr) return;
    // Console::record drops the first character and acts on it. Without the blank, a row starting
    // "12.5" would lose its 1 and begin a new page.
    if (line.front() != ' ') line.insert(line.begin(), ' ');
    console->record(line);
  });
}

void write_fit_table_row(RecordWriter& out, float distance, float height, float fitted_height) {
  write_fit_table_rows(&out, nullptr, distance, height, fitted_height);
}

// Unlike the listing form, the line can come out one character longer, by the blank put before a
// row that starts with another character.
void write_fit_table_row_console(RecordWriter& out, float distance, float height, float fitted_height) {
  write_fit_table_rows(nullptr, &out, distance, height, fitted_height);
}

void write_best_minimum_lines(RecordWriter& out, std::int32_t npass, double misfit, std::span<const double> params) {
  if (out.discards()) return;
  out.record(LineBuilder(kBestMinimumLine).integer(npass).general(misfit).line());
  LineBuilder q(kParameterLine);
  // Four fields are filled whatever the span holds: with 3 parameters the fourth shows 0.0, and a
  // fifth is left out.
  for (std::size_t i = 0; i < 4; ++i) q.general(i < params.size() ? params[i] : 0.0);
  out.record(q.line());
}

void write_numct_error_line(RecordWriter& out, char c) {
  if (out.discards()) return;
  // The view points at the parameter c itself, which is valid because the line is built and
  // recorded before the function returns.
  out.record(LineBuilder(kNumctErrorLine).left_aligned(std::string_view(&c, 1)).line());
}

void write_yr4c_error_line(RecordWriter& out, std::int32_t year) {
  if (out.discards()) return;
  // The year is appended without a field width, so the line's length follows its digits and it is
  // never replaced by asterisks.
  out.record(std::string(kYr4cErrorText) + std::to_string(year));
}

}  // namespace tarnfit::io
