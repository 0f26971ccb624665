/*
 * Forms the shared power table once, on the first call.
 */
#include "model/fast_power.h"

namespace tarnfit::model::fast {

const Exp2Table& exp2_table() {
  static const Exp2Table table = [] {
    Exp2Table entries{};
    for (std::uint64_t j = 0; j < entries.size(); ++j) {
      // At j = 128 this takes off 2^51, which exp2_near's shifted n adds back.
      entries[j] = std::bit_cast<std::uint64_t>(std::exp2(static_cast<double>(j) / 256.0)) - (j << 44);
    }
    return entries;
  }();
  return table;
}

}  // namespace tarnfit::model::fast
