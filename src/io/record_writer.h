// Where a finished output record goes: the listing, the console, or a text kept
// in memory. The clock and the model write through this alone.
#pragma once

#include <string_view>

namespace tarnfit::io {

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual void record(std::string_view text) = 0;
  // Makes the records so far visible (on disk, on screen). The run calls it
  // before the search, its one long quiet stretch; a writer that keeps its
  // records in memory has nothing to do.
  virtual void flush() {}
};

}  // namespace tarnfit::io
