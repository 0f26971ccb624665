// Every output line of the run: its layout, described once as data (the
// literal texts and the fixed-width fields in column order), and the function
// that writes it. tarnfit-plot reads the listing back by the same layouts.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/fields.h"
#include "io/record_writer.h"
#include "profiles/profile.h"

namespace tarnfit::io {

inline constexpr int kNameLength = 8;
inline constexpr int kMessageLength = 64;

// A piece of a line: a literal text, or a field of `width` columns (a real
// field with `decimals` and, in exponent form, its exponent letter).
struct Piece {
  std::string_view text;  // the literal; empty for a field
  std::size_t width = 0;
  int decimals = 0;
  char letter = 'E';
  constexpr bool is_field() const { return text.empty(); }
  constexpr std::size_t columns() const { return is_field() ? width : text.size(); }
};

constexpr Piece field(std::size_t width, int decimals = 0, char letter = 'E') { return {{}, width, decimals, letter}; }

// Columns [start, start + width) of a line, counting from 0.
struct Columns {
  std::size_t start = 0;
  std::size_t width = 0;
  constexpr std::size_t end() const { return start + width; }
};

// The pieces of one line layout, in column order.
template <std::size_t N>
struct LineLayout {
  std::array<Piece, N> pieces;

  constexpr std::size_t start(std::size_t piece) const {
    std::size_t column = 0;
    for (std::size_t i = 0; i < piece; ++i) column += pieces[i].columns();
    return column;
  }
  constexpr Columns columns(std::size_t piece) const { return {start(piece), pieces[piece].columns()}; }
  constexpr std::string_view text(std::size_t piece) const { return pieces[piece].text; }
  constexpr std::size_t length() const { return start(N); }
};

template <class... P>
LineLayout(P...) -> LineLayout<sizeof...(P)>;

// The layouts, each with the index of its pieces that readers need.
inline constexpr LineLayout kTitleLine{Piece{" *** "}, field(static_cast<int>(kTitleColumns)), Piece{" ***"}};
inline constexpr std::size_t kTitleField = 1;
inline constexpr std::size_t kTitleTail = 2;

inline constexpr LineLayout kTimeLimitLine{Piece{"     EVOL TIME LIMIT="}, field(6, 0), Piece{"  SECONDS     SKIP="},
                                           field(3)};

inline constexpr LineLayout kParameterCountLine{Piece{" NUMBER OF PARAMETERS FOR THIS STUDY :"}, field(3)};

inline constexpr LineLayout kParameterTableRow{Piece{" "},    field(2),     Piece{" "},   field(kNameLength),
                                               Piece{" "},    field(10, 4), Piece{"   "}, field(10, 4),
                                               Piece{"    "}, field(10, 4), Piece{"   "}, field(10, 4)};

inline constexpr LineLayout kReturnLine{
    Piece{"1RETURN VALUE:"},       field(2),    Piece{"     "}, field(kMessageLength),
    Piece{"     FUNCTION VALUE:"}, field(20, 5)};
inline constexpr std::size_t kReturnCode = 1;
inline constexpr std::size_t kReturnMessage = 3;
inline constexpr std::size_t kReturnValueLabel = 4;
inline constexpr std::size_t kReturnValue = 5;

// A row of a parameter values block: in fixed form after the search stages, in
// exponent form with the letter D after the third stage.
inline constexpr LineLayout kParameterValuesRow{Piece{"                   "}, field(kNameLength), Piece{"="},
                                                field(15, 5)};
inline constexpr LineLayout kParameterValuesRowDouble{Piece{"                   "}, field(kNameLength), Piece{"="},
                                                      field(15, 5, 'D')};
inline constexpr std::size_t kValuesName = 1;
inline constexpr std::size_t kValuesEquals = 2;
inline constexpr std::size_t kValuesField = 3;

inline constexpr LineLayout kFitTableRow{field(12, 1), field(12, 1), field(12, 1)};

inline constexpr LineLayout kBestMinimumLine{Piece{" BEST MINIMUM: (NPASS="}, field(4), Piece{")"}, field(12, 6)};
inline constexpr LineLayout kParameterLine{Piece{" Q = "}, field(12, 6), field(12, 6), field(12, 6), field(12, 6)};

inline constexpr LineLayout kNumctErrorLine{Piece{" ERROR IN SUBR. NUMCT -- INVALID CHARACTER -- C1 = "}, field(1)};
// The year follows in as many columns as it takes.
inline constexpr std::string_view kYr4cErrorText = " ERROR in YR4C --- Year not recognized:  ";

// Lines without fields.
inline constexpr std::string_view kParameterTableHeading =
    " PARAMETER  START VALUE  STEP CONTROL  LOWER LIMIT  UPPER LIMIT";
inline constexpr std::string_view kParameterTableRule =
    " ---------  -----------  ------------  -----------  -----------";
inline constexpr std::string_view kCalculationsStarted = " CALCULATIONS STARTED";
inline constexpr std::string_view kParameterValuesHeading = " PARAMETER VALUES:";
inline constexpr std::string_view kParameterValuesHeadingDouble = " PARAMETER VALUES :";
inline constexpr std::string_view kFitTableHeading = "     Distance     Height     Fitted Value";
inline constexpr std::string_view kFitTableSpacer = "  ";  // before and after the heading

// Writes a line by its layout: each call renders the next field; the literal
// texts before it, and at the end those after the last field, are put in by
// the builder. The calls must follow the layout's fields in order.
template <std::size_t N>
class LineBuilder {
 public:
  explicit LineBuilder(const LineLayout<N>& layout) : layout_(layout) { line_.reserve(layout.length()); }
  // Builds into `buffer`, emptied first: a writer of many lines hands the
  // finished line back as the next one's buffer, so that its storage is made
  // once. (One more column than the layout, for a console row's blank.)
  LineBuilder(const LineLayout<N>& layout, std::string&& buffer) : layout_(layout), line_(std::move(buffer)) {
    line_.clear();
    line_.reserve(layout.length() + 1);
  }

  LineBuilder& integer(std::int64_t value) {
    append_integer(line_, value, width(next_field()));
    return *this;
  }
  LineBuilder& fixed(float value) {
    const Piece& piece = next_field();
    append_fixed(line_, value, width(piece), piece.decimals);
    return *this;
  }
  template <class Real>
  LineBuilder& exponent(Real value) {
    const Piece& piece = next_field();
    append_exponent(line_, value, width(piece), piece.decimals, piece.letter);
    return *this;
  }
  LineBuilder& general(double value) {
    const Piece& piece = next_field();
    append_general(line_, value, width(piece), piece.decimals);
    return *this;
  }
  // Right-aligned, or its first columns.
  LineBuilder& chars(std::string_view text) {
    append_chars(line_, text, width(next_field()));
    return *this;
  }
  // Blank-padded on the right, or its first columns.
  LineBuilder& left_aligned(std::string_view text) {
    const std::size_t columns = next_field().width;
    const std::string_view shown = text.substr(0, columns);
    line_ += shown;
    line_.append(columns - shown.size(), ' ');
    return *this;
  }

  // The finished line.
  std::string& line() {
    literals();
    assert(next_ == N);
    return line_;
  }

 private:
  void literals() {
    while (next_ < N && !layout_.pieces[next_].is_field()) line_ += layout_.pieces[next_++].text;
  }
  static int width(const Piece& piece) { return static_cast<int>(piece.width); }
  const Piece& next_field() {
    literals();
    assert(next_ < N);
    return layout_.pieces[next_++];
  }

  const LineLayout<N>& layout_;
  std::size_t next_ = 0;
  std::string line_;
};

// The writers below render nothing for a writer that discards its records.

// Listing: the title (its first 60 columns, blank-padded), the time limit and
// the skip code.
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
void write_parameter_values_line(RecordWriter& out, std::span<const std::string> names, std::span<const float> values);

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

// The row for the listing and then the console (either may be null), built
// once.
void write_fit_table_rows(RecordWriter* listing, RecordWriter* console, float distance, float height,
                          float fitted_height);

// Console: the pass count, the misfit and the four parameters.
void write_best_minimum_lines(RecordWriter& out, std::int32_t npass, double misfit, std::span<const double> params);

// Listing: the digit conversion's error line for the offending character.
void write_numct_error_line(RecordWriter& out, char c);

// Console: the year conversion's error line for the year y.
void write_yr4c_error_line(RecordWriter& out, std::int32_t year);

}  // namespace tarnfit::io
