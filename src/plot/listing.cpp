/*
 * Turns the text of a listing into a FinalReport, checking the fixed-column layout as it goes.
 * parse_listing splits the text into records once, checks the run header, and then works from the
 * last return line: the parameter values start two records below it and the final fit table is
 * searched for after them. The helpers fill the same FinalReport, so their order matters: limits
 * can be marked after the values are known, not before. Departures from the layout end in an
 * io::FileError carrying a line number, or 0 when the problem concerns the whole file; a parameter
 * table that is absent or different is tolerated.
 */
#include "plot/listing.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/errors.h"
#include "io/fields.h"
#include "io/layouts.h"
#include "model/parameters.h"

namespace tarnfit::plot {
namespace {

using io::kFitTableHeading;
using model::kParameterNames;

// Strips blanks only, not tabs. The result is a view into the argument's characters: for "  12 "
// first is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 characters remain. An all-blank field
// gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// The text of `columns` of `line` (shorter where the line ends first).
std::string_view at(std::string_view line, io::Columns columns) {
  // The test is needed because substr throws when the start lies beyond the end of the line.
  return columns.start < line.size() ? line.substr(columns.start, columns.width) : std::string_view{};
}

// The listing's records; the line end after the last one is required.
class Lines {
 public:
  // Keeps views into `text` and a reference to `name`, so both must outlive this object.
  Lines(std::string_view text, const std::string& name) : name_(name) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        fail(static_cast<long>(lines_.size()) + 1, "is unfinished: its last line is cut short");
      }
      std::string_view line = text.substr(start, end - start);
      // Drops the carriage return of a CRLF file; otherwise the exact length and text comparisons
      // below would fail.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  std::size_t size() const { return lines_.size(); }
  std::string_view operator[](std::size_t i) const { return lines_[i]; }

  // Index of the last line at or after `from` that begins with `prefix`, or size().
  std::size_t find_last(std::string_view prefix, std::size_t from = 0) const {
    // `i` stays one above the index examined, so the unsigned counter can stop at `from` = 0
    // without wrapping.
    for (std::size_t i = lines_.size(); i > from; --i) {
      if (starts_with(lines_[i - 1], prefix)) return i - 1;
    }
    return lines_.size();
  }

  // Matches the whole record, unlike find_last, which matches a prefix. Returns size() when there
  // is none, also when `from` is already past the end.
  std::size_t find_first(std::string_view line, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i] == line) return i;
    }
    return lines_.size();
  }

  [[noreturn]] void fail(long line, const std::string& problem) const { throw io::FileError(name_, line, problem); }
  // Takes a record index, which counts from 0, and reports the line number, which counts from 1.
  [[noreturn]] void fail_at(std::size_t index, const std::string& problem) const {
    fail(static_cast<long>(index) + 1, problem);
  }

 private:
  const std::string& name_;
  std::vector<std::string_view> lines_;
};

void check_run_header(const Lines& lines, FinalReport& report) {
  using io::kTitleLine;
  // The size test comes first so that records 3 and 5 are there when the later conditions look at
  // them.
  const bool header = lines.size() >= 6 && lines[0] == "1" && lines[3].size() == kTitleLine.length() &&
                      starts_with(lines[3], kTitleLine.text(0)) &&
                      at(lines[3], kTitleLine.columns(io::kTitleTail)) == kTitleLine.text(io::kTitleTail) &&
                      starts_with(lines[5], io::kTimeLimitLine.text(0));
  if (!header) lines.fail(0, "is not a tarnfit listing (it does not begin with tarnfit's run header)");
  // Kept with its blanks, because check_same_run compares it whole with the input's title.
  report.title = std::string(at(lines[3], kTitleLine.columns(io::kTitleField)));
}

void read_return_line(const Lines& lines, std::size_t index, FinalReport& report) {
  using io::kReturnLine;
  const std::string_view line = lines[index];
  const bool layout = line.size() == kReturnLine.length() &&
                      at(line, kReturnLine.columns(io::kReturnValueLabel)) == kReturnLine.text(io::kReturnValueLabel);
  const std::string_view code = trim(at(line, kReturnLine.columns(io::kReturnCode)));
  // from_chars does not skip leading blanks, hence the trim. Requiring it to stop at the end of
  // the field refuses "1x", of which it would read just the 1.
  const auto parsed = std::from_chars(code.data(), code.data() + code.size(), report.return_code);
  if (!layout || code.empty() || parsed.ec != std::errc{} || parsed.ptr != code.data() + code.size()) {
    lines.fail_at(index, "the return line is not in tarnfit's layout");
  }
  report.message = std::string(trim(at(line, kReturnLine.columns(io::kReturnMessage))));
  report.function_value = std::string(trim(at(line, kReturnLine.columns(io::kReturnValue))));
}

// A value field of the parameter values block, fixed-point or exponent form with
// the letter D.
bool parse_value(std::string_view field, double& value) {
  std::string text(trim(field));
  // strtod does not know the exponent letter D: "0.12500D+02" must become "0.12500E+02" to be read
  // as 12.5.
  for (char& c : text) {
    if (c == 'D') c = 'E';
  }
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the value must be in range. strtod also accepts "inf" and
  // "nan", which the caller refuses with isfinite.
  return end == text.c_str() + text.size() && errno == 0;
}

// The name of parameter i as its row shows it: blank-padded to its field.
std::string padded_name(std::size_t i) {
  std::string name(kParameterNames[i]);
  name.resize(static_cast<std::size_t>(io::kNameLength), ' ');
  return name;
}

void read_parameter_values(const Lines& lines, std::size_t heading, FinalReport& report) {
  // The fixed and the double form have the same columns.
  constexpr auto& row = io::kParameterValuesRow;
  // One row layout serves to read both forms, so a change to the length of just one must stop the
  // build.
  static_assert(row.length() == io::kParameterValuesRowDouble.length());
  report.params_line = static_cast<long>(heading) + 1;
  // check_same_run needs this to render the start values in the same form.
  report.double_form = lines[heading] == io::kParameterValuesHeadingDouble;
  for (std::size_t i = 0; i < kParameterNames.size(); ++i) {
    // The rows follow the heading without a gap, in the order of kParameterNames.
    const std::size_t index = heading + 1 + i;
    const std::string name(kParameterNames[i]);
    if (index >= lines.size()) lines.fail_at(index, "is unfinished: the parameter values are cut short");
    const std::string_view line = lines[index];
    if (line.size() != row.length() || !starts_with(line, row.text(0)) ||
        at(line, row.columns(io::kValuesName)) != padded_name(i) ||
        at(line, row.columns(io::kValuesEquals)) != row.text(io::kValuesEquals)) {
      lines.fail_at(index, "expected the value of " + name + " in tarnfit's layout");
    }
    const std::string_view field = at(line, row.columns(io::kValuesField));
    // Tested before parsing, which would also fail on asterisks but with a less helpful message.
    if (field.find('*') != std::string_view::npos) {
      lines.fail_at(index, "the value of " + name +
                               " is shown as asterisks (too wide for its field), so the hill cannot be drawn");
    }
    if (!parse_value(field, report.params[i]) || !std::isfinite(report.params[i])) {
      lines.fail_at(index, "the value of " + name + " is not a finite number");
    }
    report.param_fields[i] = std::string(trim(field));
  }
}

// Marks the parameters at a limit of the parameter table. A table that is not
// there or not in its layout marks none: the values are read from the block
// after the return line, which is checked.
void mark_limits(const Lines& lines, FinalReport& report) {
  constexpr auto& row = io::kParameterTableRow;
  // Without the rule line this is size(), and the loop below does not run.
  const std::size_t rule = lines.find_first(io::kParameterTableRule);
  std::size_t found = 0;
  for (std::size_t i = rule; i < lines.size() && found < kParameterNames.size(); ++i) {
    const std::string_view line = lines[i];
    // Rows are recognised by length and by the name of the next parameter expected, so they must
    // come in kParameterNames order. Other lines are passed over without advancing `found`.
    if (line.size() != row.length() || at(line, row.columns(3)) != padded_name(found)) continue;
    const std::string_view lower = trim(at(line, row.columns(9)));
    const std::string_view upper = trim(at(line, row.columns(11)));
    std::string shown;
    // The value is compared as text, after narrowing to float and rendering, so that rounding in
    // the table does not hide a match.
    io::append_exponent(shown, static_cast<float>(report.params[found]), 10, 4);
    const std::string_view value = trim(shown);
    // With equal limits a value on them would match both, so neither flag is set.
    if (lower != upper) {
      report.at_lower[found] = value == lower;
      report.at_upper[found] = value == upper;
    }
    ++found;
  }
}

void read_fit_table(const Lines& lines, std::size_t from, FinalReport& report) {
  const std::size_t heading = lines.find_first(kFitTableHeading, from);
  if (heading == lines.size()) {
    lines.fail(0, "is unfinished: the final fit table is missing (the run stopped before its final report)");
  }
  if (heading + 1 >= lines.size()) lines.fail_at(heading + 1, "is unfinished: the final fit table is cut short");
  if (lines[heading + 1] != io::kFitTableSpacer) {
    lines.fail_at(heading + 1, "the final fit table is not in tarnfit's layout");
  }
  report.fit_table_line = static_cast<long>(heading) + 1;
  // The table runs to the end of the listing: a record of another length after it, even an empty
  // one, is an error. The content of the rows is not checked, and their number is compared with
  // the input later, in check_same_run.
  for (std::size_t i = heading + 2; i < lines.size(); ++i) {
    if (lines[i].size() != io::kFitTableRow.length()) {
      lines.fail_at(i, "expected a row of the final fit table (36 columns)");
    }
    ++report.fit_rows;
  }
}

}  // namespace

FinalReport parse_listing(std::string_view text, const std::string& name) {
  if (text.empty()) throw io::FileError(name, 0, "is empty: not a tarnfit listing");
  const Lines lines(text, name);
  FinalReport report;
  check_run_header(lines, report);

  const std::size_t started = lines.find_first(io::kCalculationsStarted);
  if (started == lines.size()) lines.fail(0, "is unfinished: it ends before \"CALCULATIONS STARTED\"");
  // Looked for before the return line, so that a run stopped by the clock error is refused even
  // when an earlier return line exists.
  const std::size_t numct = lines.find_last(io::kNumctErrorLine.text(0), started);
  if (numct != lines.size()) {
    lines.fail_at(numct, "the run stopped on a clock error (ERROR IN SUBR. NUMCT) and has no final report");
  }
  // A listing may hold several return lines; the last one belongs to the final values.
  const std::size_t return_line = lines.find_last(io::kReturnLine.text(0), started);
  if (return_line == lines.size()) lines.fail(0, "is unfinished: the search has not reported (no return line)");
  read_return_line(lines, return_line, report);

  // The values follow their return line after one empty record; the third
  // stage writes them in double form.
  const std::size_t values = return_line + 2;
  if (values >= lines.size()) lines.fail_at(values, "is unfinished: the parameter values are missing");
  if (lines[values] != io::kParameterValuesHeading && lines[values] != io::kParameterValuesHeadingDouble) {
    lines.fail_at(values, "expected \"PARAMETER VALUES:\" after the return line");
  }
  read_parameter_values(lines, values, report);
  mark_limits(lines, report);
  // Skips the heading and its rows: with four parameters the search starts at values + 5.
  read_fit_table(lines, values + kParameterNames.size() + 1, report);
  return report;
}

FinalReport read_listing(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    std::string problem = std::string("cannot open: ") + std::strerror(error);
    if (error == ENOENT) problem += " (run tarnfit first: it writes the listing)";
    throw io::FileError(name, 0, problem);
  }
  std::string text;
  struct stat info {};
  // Checked on the open descriptor, so that the test and the reads concern the same file. A
  // directory can be opened for reading and is refused here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw io::FileError(name, 0, "is not a regular file");
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw io::FileError(name, 0, std::string("cannot read: ") + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // `text` lives until the parse is over, and the report holds its own copies of the strings.
  return parse_listing(text, name);
}

}  // namespace tarnfit::plot
