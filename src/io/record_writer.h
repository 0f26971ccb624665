// Where a finished output record goes: the listing, the console, a text kept
// in memory, or nowhere. The clock and the model write through this alone.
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
  // Whether the records are dropped unseen: the writers of the lines then
  // render nothing, so a fit whose texts nobody keeps makes none.
  virtual bool discards() const { return false; }
};

// Drops every record: the sink of a fit whose texts are not kept.
class DiscardRecords final : public RecordWriter {
 public:
  void record(std::string_view /*text*/) override {}
  bool discards() const override { return true; }
};

}  // namespace tarnfit::io
