/*
 * Reads delimited text one record at a time through a single buffer refilled from a ByteSource.
 * The header goes through read_record and split, which also settle the separator. Later records
 * are first tried by split_in_place, which cuts views straight out of the buffer; when it
 * declines, next() has read_record and split take the same record byte by byte. Both ways share
 * the buffer position, the line counter and the record's start, so the first must leave them
 * pointing at the record's beginning when it gives up.
 */
#include "batch/table.h"

#include "io/wait_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tarnfit::batch {
namespace {

constexpr std::size_t kBlockBytes = 1 << 16;
// Room for a record read by the slow path as a rule.
constexpr std::size_t kRawBytes = 1 << 10;
constexpr char kQuote = '"';

}  // namespace

FileSource::~FileSource() {
  if (owned_) ::close(fd_);
}

// May return fewer bytes than asked for; only 0 means the end. A stop is told apart from a read
// error before errno is used.
std::size_t FileSource::read(char* buffer, std::size_t size) {
  const ssize_t n = io::read_or_stop(fd_, buffer, size, stop_.flag, stop_.wake_fd);
  if (n == io::kReadStopped) throw FitCancelled();
  if (n < 0) throw TableError(0, std::string("cannot read: ") + std::strerror(errno));
  return static_cast<std::size_t>(n);
}

// Ten bytes read with a size of 4 come out as 4, 4, 2 and then 0, which the reader takes as the
// end.
std::size_t StringSource::read(char* buffer, std::size_t size) {
  const std::size_t count = std::min(size, text_.size());
  std::memcpy(buffer, text_.data(), count);
  text_.remove_prefix(count);
  return count;
}

TableReader::TableReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique<char[]>(kBlockBytes)), capacity_(kBlockBytes) {
  raw_.reserve(kRawBytes);
  mark_special_bytes();
}

TableReader::TableReader(ByteSource& source, char separator, long first_line) : TableReader(source) {
  separator_ = separator;
  line_ = first_line;
  // The delegated constructor marked the default comma, so the table is made again for the
  // separator given.
  mark_special_bytes();
}

// Bytes read ahead but not taken are dropped, and offsets count from 0 at the source's present
// place. The buffer and its grown capacity stay.
void TableReader::restart(char separator, long first_line) {
  size_ = 0;
  position_ = 0;
  at_end_ = false;
  bytes_taken_ = 0;
  separator_ = separator;
  line_ = first_line;
  record_line_ = 0;
  record_offset_ = 0;
  raw_.clear();
  mark_special_bytes();
}

void TableReader::mark_special_bytes() {
  // Cleared first, or a former separator would go on stopping the scan in split_in_place.
  std::fill(std::begin(special_), std::end(special_), false);
  for (const char c : {separator_, '\n', '\r', kQuote, '\0'}) special_[static_cast<unsigned char>(c)] = true;
}

int TableReader::peek() {
  if (position_ == size_) {
    if (at_end_) return -1;
    size_ = source_.read(buffer_.get(), capacity_);
    bytes_taken_ += size_;
    position_ = 0;
    if (size_ == 0) {
      at_end_ = true;
      return -1;
    }
  }
  // Through unsigned char, a 0xFF byte gives 255 and cannot be mistaken for the -1 of the end.
  return static_cast<unsigned char>(buffer_[position_]);
}

int TableReader::get() {
  const int c = peek();
  if (c >= 0) ++position_;
  return c;
}

// One record up to its line end outside quotes (LF, CR LF or a lone CR). A
// quote opens a quoted field only at the start of a field (after blanks), as
// split() reads it; the quotes stay in the raw text for split().
bool TableReader::read_record(std::string& raw, std::string_view separators) {
  raw.clear();
  bool quoted = false;
  bool field_start = true;
  long quote_line = 0;
  int c = get();
  if (c < 0) return false;
  record_line_ = line_;
  // get() has already taken the first byte, hence the -1: with 100 bytes taken, size 100 and
  // position 1, the record began at offset 0.
  record_offset_ = bytes_taken_ - size_ + position_ - 1;
  for (; c >= 0; c = get()) {
    if (c == 0) throw TableError(line_, "a NUL byte: this is not a text file");
    if (!quoted && (c == '\n' || c == '\r')) {
      if (c == '\r' && peek() == '\n') get();
      ++line_;
      return true;
    }
    // Only line ends inside quotes get here. A CR LF pair is counted once, at its LF.
    if (c == '\n' || (c == '\r' && peek() != '\n')) ++line_;
    if (raw.size() >= kMaxRecordBytes) {
      throw TableError(record_line_, "a record longer than " + std::to_string(kMaxRecordBytes >> 20) +
                                         " MiB: this is not a table of profile points");
    }
    raw += static_cast<char>(c);
    if (quoted) {
      if (c == kQuote) {
        // Both quotes of a doubled pair are kept, so that split() can tell the pair from a closing
        // quote.
        if (peek() == kQuote) {
          raw += static_cast<char>(get());
        } else {
          quoted = false;
        }
      }
    } else if (separators.find(static_cast<char>(c)) != std::string_view::npos) {
      field_start = true;
    } else if (c == kQuote && field_start) {
      quoted = true;
      quote_line = line_;
      field_start = false;
    } else if (c != ' ' && c != '\t') {
      field_start = false;
    }
  }
  if (quoted) throw TableError(quote_line, "a quoted field is not closed before the end of the file");
  return true;
}

// For example, a,"b,""c""" with a comma as separator gives the two fields a and b,"c". An empty
// `raw` gives one empty field.
void TableReader::split(const std::string& raw, std::vector<std::string>& fields) const {
  // The strings of the fields are kept from one record to the next.
  std::size_t count = 0;
  const auto next_field = [&]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    std::string& next = fields[count++];
    next.clear();
    return next;
  };
  // Taken afresh at each separator, since emplace_back may move the strings and leave an older
  // pointer dangling.
  std::string* field = &next_field();
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quoted) {
      if (c != kQuote) {
        *field += c;
      } else if (i + 1 < raw.size() && raw[i + 1] == kQuote) {
        *field += kQuote;
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == separator_) {
      field = &next_field();
    } else if (c == kQuote && field->find_first_not_of(" \t") == std::string::npos) {
      // A quote opens a quoted field at its start (blanks before it dropped).
      field->clear();
      quoted = true;
    } else {
      *field += c;
    }
  }
  fields.resize(count);
}

bool TableReader::read_header(std::vector<std::string>& fields) {
  do {
    // The separator is not known yet, so a quote after any of the three candidates may open a
    // field.
    if (!read_record(raw_, ",;\t")) return false;
  } while (raw_.empty());
  if (raw_.starts_with("\xEF\xBB\xBF")) raw_.erase(0, 3);
  // Separators outside quotes are counted by splitting once per candidate: a;b,c;d gives 1, 2 and
  // 0, so the semicolon wins. max_element returns the first of equals, so a tie goes to the
  // earlier candidate.
  std::size_t count[3] = {0, 0, 0};
  const char candidates[3] = {',', ';', '\t'};
  for (int k = 0; k < 3; ++k) {
    separator_ = candidates[k];
    split(raw_, fields);
    count[k] = fields.size() - 1;
  }
  const auto most = std::max_element(count, count + 3) - count;
  separator_ = count[most] > 0 ? candidates[most] : ',';
  // `fields` still holds the split by tab, the last candidate tried.
  split(raw_, fields);
  mark_special_bytes();
  return true;
}

// Relies on raw_ still holding what read_record had gathered when it threw: from A,1,2. the fields
// A and 1 remain.
std::vector<std::string> TableReader::fields_before_fault() const {
  std::vector<std::string> fields;
  split(raw_, fields);
  fields.pop_back();  // the field the fault cut (split gives at least one)
  return fields;
}

// Moves or replaces the buffer's contents, so pointers and views into it are void afterwards.
bool TableReader::read_more() {
  if (at_end_) return false;
  const std::size_t kept = size_ - position_;
  if (kept == capacity_) {
    // Room for the longest record and its line end, and no more.
    if (capacity_ > kMaxRecordBytes) return false;
    // Doubles from 65536 up to 1048576 bytes, then takes one last step to 1114112, after which the
    // check above refuses to grow.
    const std::size_t grown = std::min(2 * capacity_, kMaxRecordBytes + kBlockBytes);
    auto buffer = std::make_unique<char[]>(grown);
    std::memcpy(buffer.get(), buffer_.get() + position_, kept);
    buffer_ = std::move(buffer);
    capacity_ = grown;
  } else if (position_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + position_, kept);
  }
  position_ = 0;
  size_ = kept;
  const std::size_t count = source_.read(buffer_.get() + size_, capacity_ - size_);
  bytes_taken_ += count;
  size_ += count;
  if (count == 0) at_end_ = true;
  return count > 0;
}

bool TableReader::split_in_place(std::vector<std::string_view>& fields, bool& blank) {
  for (;;) {
    // Worked out anew in each round, because read_more() may have moved the record or changed the
    // buffer.
    const char* const begin = buffer_.get() + position_;
    const char* const end = buffer_.get() + size_;
    const char* field = begin;
    const char* p = begin;
    fields.clear();
    while (p < end && !special_[static_cast<unsigned char>(*p)]) ++p;
    for (; p < end && *p == separator_;) {
      fields.emplace_back(field, static_cast<std::size_t>(p - field));
      field = ++p;
      while (p < end && !special_[static_cast<unsigned char>(*p)]) ++p;
    }
    const bool line_end = p < end && (*p == '\n' || *p == '\r');
    // A CR as the last byte read may be half of a CR LF. Ending the record there would make the LF
    // look like an empty line and count it twice.
    const bool cr_at_end = line_end && *p == '\r' && p + 1 == end && !at_end_;
    // position_ is untouched, so read_record starts again at this record's first byte.
    if (p < end && !line_end) return false;  // a quote or a NUL byte
    if (static_cast<std::size_t>(p - begin) > kMaxRecordBytes) return false;
    if ((p == end && !at_end_) || cr_at_end) {
      // The record goes on beyond the bytes read so far.
      if (read_more()) continue;
      // At the end of the input the record is scanned once more, now with at_end_ set, which lets
      // a last record without a line end through. Otherwise the buffer is full and the slow path
      // takes over.
      if (!at_end_) return false;
      continue;
    }
    if (p == begin && p == end) return false;  // the end of the input
    record_line_ = line_;
    record_offset_ = bytes_taken_ - size_ + static_cast<std::size_t>(begin - buffer_.get());
    blank = p == begin;
    if (!blank) fields.emplace_back(field, static_cast<std::size_t>(p - field));
    if (line_end) {
      ++line_;
      p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
    }
    position_ = static_cast<std::size_t>(p - buffer_.get());
    return true;
  }
}

bool TableReader::next(std::vector<std::string_view>& fields) {
  for (;;) {
    if (position_ == size_ && !read_more()) return false;
    bool blank = false;
    if (split_in_place(fields, blank)) {
      if (blank) continue;
      return true;
    }
    if (position_ == size_ && at_end_) return false;
    // The slow path: the record read a byte at a time.
    if (!read_record(raw_, std::string_view(&separator_, 1))) return false;
    if (raw_.empty()) continue;
    split(raw_, owned_);
    // These views point into owned_, not the buffer, and hold until the slow path next splits a
    // record.
    fields.assign(owned_.begin(), owned_.end());
    return true;
  }
}

}  // namespace tarnfit::batch
