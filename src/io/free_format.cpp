#include "io/free_format.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "io/errors.h"

namespace tarnfit::io {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A token as it may appear in a message: at most 40 characters, unprintable bytes
// shown as \xNN.
std::string printable(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string text;
  for (std::size_t i = 0; i < token.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    }
  }
  if (token.size() > kShown) text += "...";
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_real(std::string_view token, float& value, bool& out_of_range) {
  out_of_range = false;
  // Check the notation first, so that words such as "nan", "inf" or hexadecimal
  // forms that the library would accept are refused.
  std::string text;
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    if (token[i] == '-') text += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < token.size() && is_digit(token[i])) text += token[i++], ++digits;
  if (i < token.size() && token[i] == '.') {
    text += token[i++];
    while (i < token.size() && is_digit(token[i])) text += token[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < token.size() && (token[i] == 'E' || token[i] == 'e' || token[i] == 'D' || token[i] == 'd')) {
    text += 'e';
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) text += token[i++];
    std::size_t exponent_digits = 0;
    while (i < token.size() && is_digit(token[i])) text += token[i++], ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != token.size()) return false;

  // strtof rounds correctly to single precision (the C locale is in force: the
  // program never changes it). An overflow is refused; an underflow keeps the
  // subnormal or zero value that strtof gives.
  errno = 0;
  const float parsed = std::strtof(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(parsed)) {
    out_of_range = true;
    return true;
  }
  value = parsed;
  return true;
}

void RecordReader::fail(const std::string& problem) const { throw FileError(name_, line_number_, problem); }

bool RecordReader::next_record() {
  if (position_ >= text_.size()) {
    record_ = {};
    return false;
  }
  const std::size_t end = text_.find('\n', position_);
  const std::size_t record_end = end == std::string_view::npos ? text_.size() : end;
  record_ = text_.substr(position_, record_end - position_);
  position_ = end == std::string_view::npos ? text_.size() : end + 1;
  ++line_number_;
  if (!record_.empty() && record_.back() == '\r') record_.remove_suffix(1);
  return true;
}

std::string RecordReader::read_title() {
  constexpr std::size_t kTitleColumns = 60;
  if (!next_record()) {
    ++line_number_;
    fail("the file is empty: the first record must be the run title");
  }
  std::string title(record_.substr(0, kTitleColumns));
  title.resize(kTitleColumns, ' ');
  return title;
}

void RecordReader::skip_record(const char* what) {
  if (!next_record()) {
    ++line_number_;
    fail(std::string("the file ends before the ") + what);
  }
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
  std::size_t found = 0;
  while (found < values.size()) {
    if (!next_record()) return false;
    std::size_t pos = 0;
    const std::size_t end = record_.size();
    bool after_value = false;
    while (found < values.size()) {
      while (pos < end && is_blank(record_[pos])) ++pos;
      if (after_value && pos < end && record_[pos] == ',') {
        ++pos;
        while (pos < end && is_blank(record_[pos])) ++pos;
      }
      if (pos >= end) break;
      const std::size_t start = pos;
      while (pos < end && !is_blank(record_[pos]) && record_[pos] != ',') ++pos;
      const std::string_view token = record_.substr(start, pos - start);
      auto context = [&] { return item > 0 ? std::string(what) + " " + std::to_string(item) : std::string(what); };
      if (token.empty()) fail("empty value before a comma (reading the " + context() + ")");
      bool out_of_range = false;
      if (!parse_real(token, values[found], out_of_range)) {
        fail("\"" + printable(token) + "\" is not a number (reading the " + context() + ")");
      }
      if (out_of_range) {
        fail("\"" + printable(token) + "\" is beyond the range of single precision (reading the " + context() + ")");
      }
      ++found;
      after_value = true;
    }
  }
  return true;
}

}  // namespace tarnfit::io
