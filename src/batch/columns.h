// The columns of a profile export: a header cell matched to the names looked
// for, and the header listed in a message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnfit::batch {

// The column of `wanted`, or of the first of `defaults` found; the header's own
// spelling first, then by key (see kDistanceNames).
std::optional<std::size_t> find_column(const std::vector<std::string>& header, const std::string& wanted,
                                       const std::vector<std::string>& defaults);

// The header's names, quoted and joined by commas.
std::string header_list(const std::vector<std::string>& header);

}  // namespace tarnfit::batch
