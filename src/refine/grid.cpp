#include "refine/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tarnfit::refine {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// `count` values from `lower` to `upper`, both included, evenly spaced in the
// logarithm; the two ends exactly.
template <std::size_t N>
std::array<double, N> log_spaced(double lower, double upper, std::size_t count) {
  std::array<double, N> values{};
  values[0] = lower;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    values[i] = lower * std::pow(upper / lower, static_cast<double>(i) / static_cast<double>(count - 1));
  }
  values[count - 1] = upper;
  return values;
}

// The points of the profile that the grid takes: all of a short profile, and
// all of any with a free RELIEF; of a long one, Grid::kPoints evenly spread
// from the first to the last. Returns the sum of the squares of their heights.
double sample_of(const Profile& profile, GridStorage& storage, bool free_relief) {
  const std::size_t all = profile.distance.size();
  const std::size_t n = free_relief ? all : std::min(all, Grid::kPoints);
  storage.sample_log_distance.clear();
  storage.sample_height.clear();
  double height_squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = n == all ? i : i * (all - 1) / (n - 1);
    storage.sample_log_distance.push_back(std::log(static_cast<double>(profile.distance[from])));
    storage.sample_height.push_back(profile.height[from]);
    height_squares += storage.sample_height.back() * storage.sample_height.back();
  }
  return height_squares;
}

// One point's terms added to a row's sums, node by node (the nodes are
// independent: vector lanes give the same bits as the scalar loop). Built for
// AVX2 too, chosen at run time where the processor has it.
[[gnu::target_clones("avx2", "default")]] void add_residual_squares(double y, double u, double numerator,
                                                                    std::span<const double> ratio_power,
                                                                    std::span<double> squares) {
  for (std::size_t j = 0; j < squares.size(); ++j) {
    const double residual = y - numerator / (1.0 + u * ratio_power[j]);
    squares[j] += residual * residual;
  }
}

[[gnu::target_clones("avx2", "default")]] void add_shape_products(double h, double u, double numerator,
                                                                  std::span<const double> ratio_power,
                                                                  std::span<double> products,
                                                                  std::span<double> shape_squares) {
  for (std::size_t j = 0; j < products.size(); ++j) {
    const double shape = numerator / (1.0 + u * ratio_power[j]);
    products[j] += h * shape;
    shape_squares[j] += shape * shape;
  }
}

}  // namespace

// For each AXMAX and EXPO, a point's power u = (x/AXMAX)^EXPO is formed once
// and (x/SCALE)^EXPO is u e^−t: the grid costs one exponential for each point
// and row, and the loop over a row's nodes, innermost, has no dependence from
// one node to the next.
Grid::Grid(const Profile& profile, const Bounds& bounds, GridStorage& storage)
    : bounds_(bounds), rows_(storage.rows), nodes_(storage.nodes) {
  rows_.clear();
  nodes_.clear();
  const bool free_relief = bounds.lower.relief < bounds.upper.relief;
  layers_ = bounds.lower.axmax < bounds.upper.axmax ? kAxmaxValues : 1;
  const auto axmaxes = log_spaced<kAxmaxValues>(bounds.lower.axmax, bounds.upper.axmax, layers_);
  const auto expos = log_spaced<kExpoValues>(bounds.lower.expo, bounds.upper.expo, kExpoValues);
  expo_step_ = std::log(bounds.upper.expo / bounds.lower.expo) / (kExpoValues - 1);
  const double height_squares = sample_of(profile, storage, free_relief);
  const std::size_t n = storage.sample_height.size();
  const double relief = bounds.lower.relief;  // when held

  // e^−t of the lattice's slots, formed once: t spans at most the SCALE box
  // at the largest EXPO, widened by the AXMAX range.
  const double reach =
      bounds.upper.expo * std::log(bounds.upper.scale / bounds.lower.axmax * bounds.upper.axmax / bounds.lower.scale);
  const long slots = static_cast<long>(std::ceil(reach / kStep)) + 1;
  std::vector<double>& lattice = storage.lattice;
  lattice.resize(static_cast<std::size_t>(2 * slots + 1));
  const auto centre = static_cast<std::size_t>(slots);
  const double down = std::exp(-kStep), up = std::exp(kStep);
  lattice[centre] = 1.0;
  for (std::size_t j = 1; j <= centre; ++j) {
    lattice[centre + j] = lattice[centre + j - 1] * down;  // to a few units of the last place: enough for a grid
    lattice[centre - j] = lattice[centre - j + 1] * up;
  }
  const auto lattice_power = [&](long slot) {
    return lattice[static_cast<std::size_t>(std::clamp(slot, -slots, slots) + slots)];
  };
  std::vector<double>& ratio_power = storage.ratio_power;
  std::vector<double>& squares = storage.squares;
  std::vector<double>& products = storage.products;
  std::vector<double>& shape_squares = storage.shape_squares;
  for (std::size_t layer = 0; layer < layers_; ++layer) {
    const double log_axmax = std::log(axmaxes[layer]);
    for (std::size_t e = 0; e < kExpoValues; ++e) {
      const double expo = expos[e];
      // The row: t from expo × ln(SCALE limit / AXMAX), lattice nodes strictly
      // between the two limits.
      const double t_lower = expo * (std::log(bounds.lower.scale) - log_axmax);
      const double t_upper = expo * (std::log(bounds.upper.scale) - log_axmax);
      long low = static_cast<long>(std::floor(t_lower / kStep)) + 1;
      long high = static_cast<long>(std::ceil(t_upper / kStep)) - 1;
      if (high < low) high = low - 1;  // no lattice node inside: the two limits alone
      Row r;
      r.first = low - 1;
      r.start = nodes_.size();
      r.count = static_cast<std::size_t>(high - low + 1) + 2;
      rows_.push_back(r);
      ratio_power.assign(r.count, 0.0);
      for (std::size_t j = 0; j < r.count; ++j) {
        const long slot = r.first + static_cast<long>(j);
        ratio_power[j] = j == 0 ? std::exp(-t_lower) : j + 1 == r.count ? std::exp(-t_upper) : lattice_power(slot);
      }
      squares.assign(r.count, 0.0), products.assign(r.count, 0.0), shape_squares.assign(r.count, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        const double log_x = storage.sample_log_distance[i];
        const double u = std::isinf(log_x) ? 0.0 : std::exp(expo * (log_x - log_axmax));
        const double numerator = 1.0 - u;
        const double h = storage.sample_height[i];
        if (free_relief) {
          add_shape_products(h, u, numerator, ratio_power, products, shape_squares);
        } else {
          add_residual_squares(h / relief, u, numerator, ratio_power, squares);
        }
      }
      for (std::size_t j = 0; j < r.count; ++j) {
        // SCALE is formed where a node is a start (scale_of).
        Node node{{relief, axmaxes[layer], expo, 0.0}, squares[j]};
        if (free_relief) {
          // Σ(c h − s)² is least at c = Σhs/Σh², within c's bounds.
          const double c = std::clamp(height_squares > 0.0 ? products[j] / height_squares : 0.0,
                                      1.0 / bounds.upper.relief, 1.0 / bounds.lower.relief);
          node.params.relief = 1.0 / c;
          node.misfit = std::max(0.0, c * c * height_squares - 2.0 * c * products[j] + shape_squares[j]);
        }
        if (!std::isfinite(node.misfit)) node.misfit = kInfinity;
        nodes_.push_back(node);
      }
    }
  }
}

// Below every neighbour that comes earlier in the grid's order and not above
// any that comes later: of a run of equal nodes, one counts. The neighbours in
// the next rows and layers are the nodes of the slots next to this one's,
// each row's limits standing in for the slots beyond them, and a row's limit
// is next to the same limit of the rows beside it.
bool Grid::lowest_among_neighbours(std::size_t layer, std::size_t e, long slot) const {
  const Row& here_row = row(layer, e);
  const std::size_t here = here_row.start + static_cast<std::size_t>(slot - here_row.first);
  const double misfit = nodes_[here].misfit;
  if (!std::isfinite(misfit)) return false;
  // Most nodes have a lower neighbour in their own row: those two first.
  const long here_last = here_row.first + static_cast<long>(here_row.count) - 1;
  if (slot > here_row.first && !(misfit < nodes_[here - 1].misfit)) return false;
  if (slot < here_last && !(misfit <= nodes_[here + 1].misfit)) return false;
  for (std::size_t l = layer == 0 ? 0 : layer - 1; l <= std::min(layer + 1, layers_ - 1); ++l) {
    for (std::size_t k = e == 0 ? 0 : e - 1; k <= std::min(e + 1, kExpoValues - 1); ++k) {
      const Row& other_row = row(l, k);
      const long last = other_row.first + static_cast<long>(other_row.count) - 1;
      const auto above = [&](long s) {
        const std::size_t other = other_row.start + static_cast<std::size_t>(s - other_row.first);
        if (other == here) return true;
        const double m = nodes_[other].misfit;
        return other < here ? misfit < m : misfit <= m;
      };
      for (long s = std::clamp(slot - 1, other_row.first, last); s <= std::clamp(slot + 1, other_row.first, last);
           ++s) {
        if (!above(s)) return false;
      }
      // A limit of SCALE is next to the same limit in the rows beside it.
      if (slot == here_row.first && !above(other_row.first)) return false;
      if (slot == here_row.first + static_cast<long>(here_row.count) - 1 && !above(last)) return false;
    }
  }
  return true;
}

void Grid::starts(std::vector<Parameters<double>>& lowest) const {
  for (std::size_t layer = 0; layer < layers_; ++layer) {
    for (std::size_t e = 0; e < kExpoValues; ++e) {
      const Row& r = row(layer, e);
      for (std::size_t j = 0; j < r.count; ++j) {
        // The corners of the box too: where a profile is not hill-shaped, the
        // minimum often lies in one, and the grid's points may not show it.
        const bool corner = (e == 0 || e + 1 == kExpoValues) && (j == 0 || j + 1 == r.count);
        if (corner || lowest_among_neighbours(layer, e, r.first + static_cast<long>(j))) {
          Parameters<double> start = nodes_[r.start + j].params;
          start.scale = scale_of(r, j, start);
          lowest.push_back(start);
        }
      }
    }
  }
}

double Grid::scale_of(const Row& r, std::size_t j, const Parameters<double>& node) const {
  if (j == 0) return bounds_.lower.scale;
  if (j + 1 == r.count) return bounds_.upper.scale;
  return node.axmax * std::exp(static_cast<double>(r.first + static_cast<long>(j)) * kStep / node.expo);
}

bool Grid::next_to(const Parameters<double>& a, const Parameters<double>& b) const {
  const double t_apart = std::max(a.expo, b.expo) * std::abs(std::log(a.scale / b.scale));
  return std::abs(std::log(a.expo / b.expo)) <= expo_step_ && t_apart <= kStep &&
         std::abs(std::log(a.axmax / b.axmax)) <= 1e-12 + (layers_ > 1 ? std::log(10.0) / 2.0 : 0.0);
}

}  // namespace tarnfit::refine
