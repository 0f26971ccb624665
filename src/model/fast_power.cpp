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

std::size_t decided_powers(double y, std::span<const double> log2_base, std::span<float> power) {
  const Exp2Table& table = exp2_table();
  std::size_t undecided = 0;
  for (std::size_t j = 0; j < log2_base.size(); ++j) {
    power[j] = decided_power(y * log2_base[j], table);
    undecided += std::isnan(power[j]) ? 1u : 0u;
  }
  return undecided;
}

}  // namespace tarnfit::model::fast
