// The profiles of a profile export, read record by record as a stream.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "batch/inputs.h"
#include "batch/table.h"

namespace tarnfit::batch {

// Where an export's columns are, as its header names them.
struct TableLayout {
  char separator = ',';
  long header_line = 0;
  std::uint64_t body = 0;  // the offset of the first byte after the header
  long body_line = 0;      // and its line
  std::size_t distance = 0;
  std::size_t height = 0;
  std::optional<std::size_t> profile;
  // A "base" column: the first number in it among a profile's points is that
  // profile's base, in place of --base.
  std::optional<std::size_t> base;
  std::optional<std::size_t> hill;
  std::optional<std::size_t> x, y, crs, radius;  // the hill's place, where given
};

// The layout of the export whose header `bytes` begin with, when it is a
// whole header with a profile column (its profiles may then be read in
// parts); nothing otherwise.
std::optional<TableLayout> grouped_layout(ByteSource& bytes, const ReadOptions& options);

// A part of a grouped export: the bytes from a record at the start of a
// profile on. Its profiles are those that begin before `limit` (an offset in
// the part's bytes).
struct TablePart {
  TableLayout layout;
  long first_line = 1;  // of the part's first byte
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
};

// How the reading of an export or a part of one ended.
struct PartEnd {
  bool at_limit = false;  // a profile begins at or after the limit, at `offset` (in the part's bytes) and `line`
  std::uint64_t offset = 0;
  long line = 0;
};

class TableInputReader : public InputReader {
 public:
  // Valid once next() has returned false.
  virtual PartEnd end() const = 0;
  // The part ends before the next profile, wherever the limit is.
  virtual void end_before_next_profile() = 0;
  // Reads from now on another part of the same export, whose bytes the
  // source (moved there by the caller) gives from its start on; the storage
  // of the records and points is kept.
  virtual void start_part(const TablePart& part) = 0;
};

// The profiles of the export whose bytes come from `bytes`; `source` names
// it. With `part`, the bytes are those of a part of it.
std::unique_ptr<TableInputReader> table_input(std::unique_ptr<ByteSource> bytes, std::string source,
                                              ReadOptions options, std::optional<TablePart> part = {});

}  // namespace tarnfit::batch
