#include "model/fast_power.h"

namespace tarnfit::model::fast {

const Exp2Table& exp2_table() {
  static const Exp2Table table = [] {
    Exp2Table entries{};
    for (std::size_t j = 0; j < entries.size(); ++j) entries[j] = std::exp2(static_cast<double>(j) / 256.0);
    return entries;
  }();
  return table;
}

}  // namespace tarnfit::model::fast
