// The listing file, created new and written line by line.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "io/record_writer.h"

namespace tarnfit::io {

inline constexpr const char* kListingName = "tarnfit.lst";

// The listing file: created exclusively (an existing file or a link in its place
// is never opened). Records are gathered and written out by flush(), which the
// run calls before the search (so that everything before it is on disk while it
// runs), by close(), and when the run ends early (the destructor), so that the
// listing keeps every line made before an error or a stop. A failure to write
// names the first line that could not be written. Messages name `name`.
class ListingFile final : public RecordWriter {
 public:
  explicit ListingFile(const std::string& path, const std::string& name = kListingName);
  ~ListingFile() override;
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  void record(std::string_view text) override;
  // Writes out the records made so far, reporting a failure.
  void flush() override;
  // Writes out the rest and closes the file, reporting a failure; the destructor
  // does the same silently.
  void close();

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  static constexpr std::size_t kLongRecord = 256;
  std::string name_;
  int fd_ = -1;
  long lines_ = 0;          // records made
  long lines_on_disk_ = 0;  // records written out
  std::string buffer_;
};

// The listing kept in memory: each record and its line end, the bytes that the
// listing file gets.
class ListingText final : public RecordWriter {
 public:
  void record(std::string_view text) override {
    text_.append(text);
    text_ += '\n';
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

}  // namespace tarnfit::io
