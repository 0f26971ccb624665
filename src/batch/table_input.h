// The profiles of a profile export, read record by record as a stream.
#pragma once

#include <memory>
#include <string>

#include "batch/inputs.h"
#include "batch/table.h"

namespace tarnfit::batch {

// The profiles of the export whose bytes come from `bytes`; `source` names it.
std::unique_ptr<InputReader> table_input(std::unique_ptr<ByteSource> bytes, std::string source, ReadOptions options);

}  // namespace tarnfit::batch
