/*
 * Reads titles, skipped records and free-format reals one byte at a time, from a text in memory or
 * from a descriptor read block by block. The public reads go through begin_record, which finishes
 * the previous record and counts the new line, and next_in_record, which turns a line end or the
 * end of the data into kRecordEnd. Both draw on get, which calls refill when the bytes in hand run
 * out. The flag in_record_ ties them together: it decides what is skipped and which line an error
 * names.
 */
#include "io/free_format.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "io/errors.h"
#include "profiles/profile.h"

namespace tarnfit::io {
namespace {

bool is_blank(int c) { return c == ' ' || c == '\t'; }

}  // namespace

RecordReader::RecordReader(int fd, std::string name)
    : fd_(fd), block_(std::make_unique<char[]>(kBlockSize)), name_(std::move(name)) {}

void RecordReader::fail(const std::string& problem) const { throw FileError(name_, line_number_, problem); }

// Overwrites the block that bytes_ views, so nothing may keep a view into it across a get. A
// reader over a text in memory has fd_ at -1 and ends here at once. At the end of the file bytes_
// and position_ stay as they were.
bool RecordReader::refill() {
  if (fd_ < 0) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, block_.get(), kBlockSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The line that the failed read was to continue.
      const int error = errno;
      if (!in_record_) ++line_number_;
      fail(std::string("cannot read: ") + std::strerror(error));
    }
    if (n == 0) return false;
    bytes_ = std::string_view(block_.get(), static_cast<std::size_t>(n));
    position_ = 0;
    return true;
  }
}

int RecordReader::get() {
  if (position_ >= bytes_.size() && !refill()) return kEnd;
  return static_cast<unsigned char>(bytes_[position_++]);
}

// Valid only after a get that returned a byte. That get left position_ at 1 or more, even just
// after a refill; kEnd does not advance it, so an unget then would bring back an older byte.
void RecordReader::unget() { --position_; }

bool RecordReader::begin_record() {
  skip_rest_of_record();
  // Looks one byte ahead, so a final line end does not start another, empty record: "a\n" holds
  // one record, "a\n\n" two.
  if (get() == kEnd) return false;
  unget();
  ++line_number_;
  in_record_ = true;
  return true;
}

int RecordReader::next_in_record() {
  if (!in_record_) return kRecordEnd;
  const int c = get();
  if (c == '\r') {
    // A carriage return before the line end belongs to the line end.
    const int after = get();
    // The byte after the carriage return may come from the next block; get handles that. A
    // carriage return before any other byte is data, and the byte after it is put back.
    if (after == '\n' || after == kEnd) {
      in_record_ = false;
      return kRecordEnd;
    }
    unget();
    return c;
  }
  if (c == '\n' || c == kEnd) {
    in_record_ = false;
    return kRecordEnd;
  }
  return c;
}

void RecordReader::skip_rest_of_record() {
  while (in_record_) {
    const int c = get();
    if (c == '\n' || c == kEnd) in_record_ = false;
  }
}

std::string RecordReader::read_title() {
  if (!begin_record()) {
    ++line_number_;
    fail("the file is empty: the first record must be the run title");
  }
  std::string title;
  title.reserve(kTitleColumns);
  for (int c; title.size() < kTitleColumns && (c = next_in_record()) != kRecordEnd;) title += static_cast<char>(c);
  skip_rest_of_record();
  title.resize(kTitleColumns, ' ');
  return title;
}

void RecordReader::skip_record(const char* what) {
  if (!begin_record()) {
    ++line_number_;
    fail(std::string("the file ends before the ") + what);
  }
  skip_rest_of_record();
}

float RecordReader::read_value(const char* what) {
  float value = 0.0f;
  if (!read_values(std::span<float>(&value, 1), what, 0)) {
    ++line_number_;
    fail(std::string("the file ends before the ") + what);
  }
  return value;
}

bool RecordReader::read_values(std::span<float> values, const char* what, long item) {
  auto context = [&] { return item > 0 ? std::string(what) + " " + std::to_string(item) : std::string(what); };
  std::size_t found = 0;
  while (found < values.size()) {
    // Values may run over several records, and blank records add none. With an empty span no
    // record is begun.
    if (!begin_record()) return false;
    bool after_value = false;
    while (found < values.size()) {
      int c = next_in_record();
      while (is_blank(c)) c = next_in_record();
      // One comma is taken between two values. "1,,2" and ",1" therefore reach the empty token
      // below and fail, while "1," simply ends the record.
      if (after_value && c == ',') {
        c = next_in_record();
        while (is_blank(c)) c = next_in_record();
      }
      if (c == kRecordEnd) break;
      RealScanner token;
      while (c != kRecordEnd && !is_blank(c) && c != ',') {
        token.add(static_cast<char>(c));
        c = next_in_record();
      }
      // The blank or comma that ended the token is the next read's.
      if (c != kRecordEnd) unget();
      if (token.empty()) fail("empty value before a comma (reading the " + context() + ")");
      switch (token.finish(values[found])) {
        case RealScanner::Outcome::kNotANumber:
          fail("\"" + token.shown() + "\" is not a number (reading the " + context() + ")");
        case RealScanner::Outcome::kOutOfRange:
          fail("\"" + token.shown() + "\" is beyond the range of single precision (reading the " + context() + ")");
        case RealScanner::Outcome::kValue: break;
      }
      ++found;
      after_value = true;
    }
  }
  // What follows the last value needed is passed over.
  skip_rest_of_record();
  return true;
}

}  // namespace tarnfit::io
