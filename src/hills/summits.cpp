#include "hills/summits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace tarnfit::hills {
namespace {

// The bits of an elevation as an unsigned key that orders higher elevations
// first: the float's bits made monotonic, then inverted.
std::uint32_t descending_key(float elevation) {
  const float value = elevation == 0.0f ? 0.0f : elevation;  // -0 and +0 are one elevation
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return ~ascending;
}

constexpr std::array<int, 3> kDigitShift{0, 11, 22};
constexpr std::uint32_t kDigitMask = (1u << 11) - 1;

// A swept cell's mark: the number of the local top whose region it joined
// (that region may since have joined another: the union-find over the tops
// says which); unvisited cells have every bit set, no-data cells all but the
// lowest. The union-find runs over the tops, not the cells, so that following
// a region to its root reads a small array that stays in the cache instead of
// cells anywhere in the grid.
constexpr std::uint32_t kUnvisited = 0xffffffffu;
constexpr std::uint32_t kNoDataLink = 0xfffffffeu;
// A top's link in the union-find: a parent top, or (top bit set) the root of
// a region with the number of its record.
constexpr std::uint32_t kRoot = 0x80000000u;
constexpr Cell kFreeRecord = 0xffffffffu;

// Cells ahead in the order whose neighbourhoods are fetched into the cache
// while the current one is swept: the order jumps about the grid.
constexpr std::size_t kPrefetchAhead = 16;

// A region still growing: its peak and the peak's elevation, its size (the
// cells counted where it met other ground, which weighs the union-find: a
// cell of the quick visit is not counted), and the highest level at which it
// reached the edge (NaN: not yet).
struct Region {
  Cell peak = 0;
  float peak_elevation = 0.0f;
  std::uint32_t size = 1;
  float edge_elevation = std::numeric_limits<float>::quiet_NaN();
  Cell edge_cell = 0;
  bool has_edge() const { return !std::isnan(edge_elevation); }
};

// The summits the sweep keeps: those whose prominence (its lower bound where
// the col is not known) reaches the least asked for. The records of regions
// that have ended are used again, so that the memory grows with the regions
// growing at one time and the summits kept, not with every summit met.
class Sweep {
 public:
  Sweep(const Grid& grid, double least_prominence) : grid_(grid), least_(least_prominence) {}

  std::vector<Summit> run(std::span<const Cell> order) {
    link_.resize(grid_.cells.size());
    for (std::size_t i = 0; i < link_.size(); ++i) link_[i] = std::isnan(grid_.cells[i]) ? kNoDataLink : kUnvisited;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + kPrefetchAhead < order.size()) prefetch_neighbourhood(order[i + kPrefetchAhead]);
      visit(order[i]);
    }
    for (const Region& region : regions_) {
      if (region.peak != kFreeRecord) keep_if_prominent(region, std::nullopt);
    }
    return std::move(kept_);
  }

 private:
  void prefetch_neighbourhood(Cell cell) const {
    const std::size_t width = static_cast<std::size_t>(grid_.width);
    const std::size_t at = cell;
    const std::size_t size = link_.size();
    const std::array<std::size_t, 3> row_starts{at >= width + 1 ? at - width - 1 : 0, at >= 1 ? at - 1 : 0,
                                                at + width - 1};
    for (const std::size_t row_start : row_starts) {
      if (row_start < size) __builtin_prefetch(link_.data() + row_start);
      if (row_start + 2 < size) __builtin_prefetch(link_.data() + row_start + 2);
    }
    __builtin_prefetch(grid_.cells.data() + at);
  }

  std::uint32_t find(std::uint32_t top) {
    while (true) {
      const std::uint32_t parent = top_link_[top];
      if ((parent & kRoot) != 0) return top;
      const std::uint32_t grandparent = top_link_[parent];
      if ((grandparent & kRoot) != 0) return parent;
      top_link_[top] = grandparent;  // path halving
      top = grandparent;
    }
  }

  std::uint32_t record_of(std::uint32_t root) const { return top_link_[root] & ~kRoot; }

  // Whether the peak of region a came before the peak of region b in the sweep.
  bool higher(std::uint32_t a, std::uint32_t b) const {
    const Region& ra = regions_[a];
    const Region& rb = regions_[b];
    return ra.peak_elevation > rb.peak_elevation || (ra.peak_elevation == rb.peak_elevation && ra.peak < rb.peak);
  }

  std::uint32_t new_record(const Region& region) {
    if (!free_.empty()) {
      const std::uint32_t record = free_.back();
      free_.pop_back();
      regions_[record] = region;
      return record;
    }
    regions_.push_back(region);
    return static_cast<std::uint32_t>(regions_.size() - 1);
  }

  void keep_if_prominent(const Region& region, std::optional<Level> col) {
    const float elevation = region.peak_elevation;
    if (col && !(col->elevation < elevation)) return;  // a shoulder, or a part of a flat top
    std::optional<Level> edge;
    if (region.has_edge()) edge = Level{region.edge_elevation, region.edge_cell};
    const Summit summit{region.peak, elevation, col, edge};
    if (!col && !edge) return;  // (every region reaches an edge before the sweep ends)
    if (static_cast<double>(elevation) - bounding_col(summit).elevation >= least_) kept_.push_back(summit);
  }

  // The common case, with few branches on what is loaded: a cell inside the
  // grid, with no no-data neighbour, whose swept neighbours all carry one
  // mark (or none is swept: a new top). Such a cell joins that mark's region
  // and nothing else changes. False when the cell is not such a one.
  bool visit_quickly(Cell cell, int column, int row) {
    if (column == 0 || row == 0 || column == grid_.width - 1 || row == grid_.height - 1) return false;
    const std::size_t width = static_cast<std::size_t>(grid_.width);
    const std::uint32_t* above = link_.data() + cell - width - 1;
    const std::uint32_t* beside = link_.data() + cell - 1;
    const std::uint32_t* below = link_.data() + cell + width - 1;
    const std::array<std::uint32_t, 8> marks{above[0],  above[1], above[2], beside[0],
                                             beside[2], below[0], below[1], below[2]};
    std::uint32_t least = kUnvisited;  // the least mark: a swept one where there is one
    for (const std::uint32_t mark : marks) least = std::min(least, mark);
    bool one_mark = true;
    for (const std::uint32_t mark : marks) one_mark &= mark == least || mark == kUnvisited;
    if (!one_mark || least == kNoDataLink) return false;  // two marks, or a no-data neighbour
    if (least != kUnvisited) {
      link_[cell] = least;
      return true;
    }
    const float elevation = grid_.at(cell);
    link_[cell] = static_cast<std::uint32_t>(top_link_.size());
    top_link_.push_back(kRoot | new_record({cell, elevation, 1, std::numeric_limits<float>::quiet_NaN(), 0}));
    return true;
  }

  void visit(Cell cell) {
    const int column = grid_.column(cell);
    const int row = grid_.row(cell);
    if (visit_quickly(cell, column, row)) return;
    const float elevation = grid_.at(cell);
    bool touches_edge = column == 0 || row == 0 || column == grid_.width - 1 || row == grid_.height - 1;
    std::array<std::uint32_t, 8> roots{};
    std::size_t count = 0;
    std::uint32_t last_mark = kUnvisited;
    for (int dy = -1; dy <= 1; ++dy) {
      const int r = row + dy;
      if (r < 0 || r >= grid_.height) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const int c = column + dx;
        if ((dx == 0 && dy == 0) || c < 0 || c >= grid_.width) continue;
        const Cell neighbour = grid_.index(c, r);
        const std::uint32_t mark = link_[neighbour];
        if (mark == kNoDataLink) touches_edge = true;
        if (mark == kNoDataLink || mark == kUnvisited || mark == last_mark) continue;
        last_mark = mark;
        const std::uint32_t root = find(mark);
        if (root != mark) link_[neighbour] = root;  // the next look from this cell is shorter
        if (std::find(roots.begin(), roots.begin() + count, root) == roots.begin() + count) roots[count++] = root;
      }
    }
    if (count == 0) {
      Region region{.peak = cell,
                    .peak_elevation = elevation,
                    .size = 1,
                    .edge_elevation = std::numeric_limits<float>::quiet_NaN(),
                    .edge_cell = 0};
      if (touches_edge) region = {cell, elevation, 1, elevation, cell};
      link_[cell] = static_cast<std::uint32_t>(top_link_.size());
      top_link_.push_back(kRoot | new_record(region));
      return;
    }
    // The region whose peak came first carries on; the others end here.
    std::uint32_t root =
        *std::min_element(roots.begin(), roots.begin() + count,
                          [this](std::uint32_t a, std::uint32_t b) { return higher(record_of(a), record_of(b)); });
    const std::uint32_t survivor = record_of(root);
    const std::uint32_t survivor_root = root;  // `root` moves to the larger tree as regions join
    for (std::size_t i = 0; i < count; ++i) {
      if (roots[i] == survivor_root) continue;
      const std::uint32_t ended = record_of(roots[i]);
      const Region region = regions_[ended];
      keep_if_prominent(region, Level{elevation, cell});
      regions_[ended].peak = kFreeRecord;
      free_.push_back(ended);
      // The survivor reaches the ended region's edge through this cell.
      Region& carried = regions_[survivor];
      if (region.has_edge() && !carried.has_edge()) {
        carried.edge_elevation = elevation;
        carried.edge_cell = cell;
      }
      carried.size += region.size;
      if (region.size > carried.size - region.size) {
        top_link_[root] = roots[i];
        root = roots[i];
        top_link_[root] = kRoot | survivor;
      } else {
        top_link_[roots[i]] = root;
      }
    }
    link_[cell] = root;
    Region& carried = regions_[survivor];
    ++carried.size;
    if (touches_edge && !carried.has_edge()) {
      carried.edge_elevation = elevation;
      carried.edge_cell = cell;
    }
  }

  const Grid& grid_;
  double least_;
  LargeArray<std::uint32_t> link_;       // a mark for each cell
  std::vector<std::uint32_t> top_link_;  // a link for each top
  std::vector<Region> regions_;
  std::vector<std::uint32_t> free_;
  std::vector<Summit> kept_;
};

}  // namespace

LargeArray<Cell> sweep_order(const Grid& grid) {
  std::array<std::vector<std::size_t>, 3> counts;
  for (auto& c : counts) c.assign(kDigitMask + 2, 0);
  std::size_t valid = 0;
  for (const float value : grid.cells) {
    if (std::isnan(value)) continue;
    ++valid;
    const std::uint32_t key = descending_key(value);
    for (std::size_t d = 0; d < 3; ++d) ++counts[d][((key >> kDigitShift[d]) & kDigitMask) + 1];
  }
  LargeArray<Cell> order;
  order.reserve(valid);
  for (Cell cell = 0; cell < grid.cells.size(); ++cell) {
    if (!std::isnan(grid.cells[cell])) order.push_back(cell);
  }
  LargeArray<Cell> scratch(valid);
  for (std::size_t d = 0; d < 3; ++d) {
    auto& offsets = counts[d];
    // A digit that all keys share leaves the order as it is.
    if (std::any_of(offsets.begin(), offsets.end(), [valid](std::size_t n) { return n == valid; })) continue;
    for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + kPrefetchAhead < order.size()) __builtin_prefetch(grid.cells.data() + order[i + kPrefetchAhead]);
      const std::uint32_t digit = (descending_key(grid.cells[order[i]]) >> kDigitShift[d]) & kDigitMask;
      scratch[offsets[digit]++] = order[i];
    }
    order.swap(scratch);
  }
  return order;
}

std::vector<Summit> find_summits(const Grid& grid, double least_prominence) {
  std::vector<Summit> summits;
  {
    const LargeArray<Cell> order = sweep_order(grid);
    summits = Sweep(grid, least_prominence).run(order);
  }
  std::sort(summits.begin(), summits.end(), [](const Summit& a, const Summit& b) {
    return a.elevation > b.elevation || (a.elevation == b.elevation && a.peak < b.peak);
  });
  return summits;
}

Cell plateau_centre(const Grid& grid, Cell peak, double column_side, double row_side) {
  const float top = grid.at(peak);
  std::vector<Cell> cells{peak};
  std::unordered_set<Cell> seen{peak};
  for (std::size_t next = 0; next < cells.size(); ++next) {
    const int column = grid.column(cells[next]);
    const int row = grid.row(cells[next]);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int c = column + dx;
        const int r = row + dy;
        if (c < 0 || r < 0 || c >= grid.width || r >= grid.height) continue;
        const Cell neighbour = grid.index(c, r);
        if (grid.at(neighbour) == top && seen.insert(neighbour).second) cells.push_back(neighbour);
      }
    }
  }
  if (cells.size() == 1) return peak;
  double sum_x = 0.0;
  double sum_y = 0.0;
  for (const Cell cell : cells) {
    sum_x += grid.column(cell) * column_side;
    sum_y += grid.row(cell) * row_side;
  }
  const double centre_x = sum_x / static_cast<double>(cells.size());
  const double centre_y = sum_y / static_cast<double>(cells.size());
  std::sort(cells.begin(), cells.end());
  Cell nearest = cells.front();
  double best = std::numeric_limits<double>::infinity();
  for (const Cell cell : cells) {
    const double dx = grid.column(cell) * column_side - centre_x;
    const double dy = grid.row(cell) * row_side - centre_y;
    const double squared = dx * dx + dy * dy;
    if (squared < best) {
      best = squared;
      nearest = cell;
    }
  }
  return nearest;
}

}  // namespace tarnfit::hills
