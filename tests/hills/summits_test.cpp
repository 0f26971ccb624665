// The sweep's summits and prominences against a slow reference that follows
// the definitions: a summit is a flat top with no higher neighbour, its key col
// the highest level at which a flood from it reaches ground that comes before
// it in the sweep's order, and its edge the highest level at which that flood
// reaches the grid's edge or a no-data cell.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "hills/summits.h"

namespace tarnfit::hills {
namespace {

constexpr float kNoData = std::numeric_limits<float>::quiet_NaN();

bool before(const Grid& grid, Cell a, Cell b) { return grid.at(a) > grid.at(b) || (grid.at(a) == grid.at(b) && a < b); }

template <typename Visit>
void for_neighbours(const Grid& grid, Cell cell, Visit visit) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int c = grid.column(cell) + dx;
      const int r = grid.row(cell) + dy;
      if ((dx != 0 || dy != 0) && c >= 0 && r >= 0 && c < grid.width && r < grid.height) visit(grid.index(c, r));
    }
  }
}

bool on_edge(const Grid& grid, Cell cell) {
  bool edge = grid.column(cell) == 0 || grid.row(cell) == 0 || grid.column(cell) == grid.width - 1 ||
              grid.row(cell) == grid.height - 1;
  for_neighbours(grid, cell, [&](Cell n) { edge = edge || std::isnan(grid.at(n)); });
  return edge;
}

// The cells reached from `start` through cells at `level` or above.
std::vector<Cell> flood(const Grid& grid, Cell start, float level) {
  std::vector<Cell> cells{start};
  std::set<Cell> seen{start};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for_neighbours(grid, cells[i], [&](Cell n) {
      if (grid.at(n) >= level && seen.insert(n).second) cells.push_back(n);
    });
  }
  return cells;
}

std::vector<Summit> reference_summits(const Grid& grid) {
  std::set<float> level_set;
  for (const float v : grid.cells) {
    if (!std::isnan(v)) level_set.insert(v);
  }
  const std::vector<float> levels(level_set.rbegin(), level_set.rend());
  std::vector<Summit> summits;
  for (Cell cell = 0; cell < grid.cells.size(); ++cell) {
    const float top = grid.at(cell);
    if (std::isnan(top)) continue;
    const std::vector<Cell> flat = flood(grid, cell, top);  // nothing higher joins a flat top ...
    bool summit = true;
    for (const Cell c : flat) {
      summit = summit && grid.at(c) == top && c >= cell;  // ... and its first cell is the peak
    }
    if (!summit) continue;
    Summit s{cell, top, std::nullopt, std::nullopt};
    for (const float level : levels) {
      if (level > top) continue;
      const std::vector<Cell> reached = flood(grid, cell, level);
      const bool edge = std::any_of(reached.begin(), reached.end(), [&](Cell c) { return on_edge(grid, c); });
      if (edge && !s.edge) s.edge = Level{level, 0};
      if (std::any_of(reached.begin(), reached.end(), [&](Cell c) { return before(grid, c, cell); })) {
        s.col = Level{level, 0};
        break;
      }
    }
    summits.push_back(s);
  }
  std::sort(summits.begin(), summits.end(),
            [&](const Summit& a, const Summit& b) { return before(grid, a.peak, b.peak); });
  return summits;
}

struct RandomCase {
  const char* name;
  int levels;  // 0: continuous elevations; otherwise whole numbers below this, for flat tops and ties
  double nodata_share;
};

Grid random_grid(std::mt19937& random, const RandomCase& c) {
  std::uniform_int_distribution<int> side(1, 11);
  Grid grid;
  grid.width = side(random);
  grid.height = side(random);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (int i = 0; i < grid.width * grid.height; ++i) {
    float value = c.levels == 0 ? 100.0f * uniform(random) : std::floor(static_cast<float>(c.levels) * uniform(random));
    if (uniform(random) < c.nodata_share) value = kNoData;
    grid.cells.push_back(value);
  }
  return grid;
}

void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class RandomGrids : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomGrids, SweepAgreesWithTheFloodFillReference) {
  std::mt19937 random(20261226);
  for (int trial = 0; trial < 400; ++trial) {
    const Grid grid = random_grid(random, GetParam());
    const std::vector<Summit> found = find_summits(grid);
    const std::vector<Summit> expected = reference_summits(grid);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << grid.width << " x " << grid.height);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const Summit& f = found[i];
      const Summit& e = expected[i];
      SCOPED_TRACE(testing::Message() << "summit at cell " << e.peak);
      ASSERT_EQ(f.peak, e.peak);
      EXPECT_EQ(f.elevation, e.elevation);
      ASSERT_EQ(f.col.has_value(), e.col.has_value());
      if (f.col) {
        EXPECT_EQ(f.col->elevation, e.col->elevation);
        EXPECT_EQ(grid.at(f.col->cell), f.col->elevation);  // the col's cell is at the col's level
      }
      ASSERT_EQ(col_known(f), col_known(e));
      EXPECT_EQ(bounding_col(f).elevation, bounding_col(e).elevation);
      EXPECT_EQ(grid.at(bounding_col(f).cell), bounding_col(f).elevation);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Summits, RandomGrids,
                         ::testing::Values(RandomCase{"continuous", 0, 0.0}, RandomCase{"flat_tops", 4, 0.0},
                                           RandomCase{"two_levels", 2, 0.0}, RandomCase{"holes", 0, 0.15},
                                           RandomCase{"flat_tops_and_holes", 5, 0.2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The order of the sweep: higher first, index order among equals, no-data
// cells left out, -0 and +0 as one elevation.
TEST(SweepOrder, HigherFirstThenIndexOrder) {
  const Grid grid{4, 2, {1.5f, -2.0f, kNoData, 1.5f, -0.0f, 0.0f, 3e30f, -3e30f}};
  const LargeArray<Cell> order = sweep_order(grid);
  LargeArray<Cell> expected;
  for (Cell c = 0; c < grid.cells.size(); ++c) {
    if (!std::isnan(grid.cells[c])) expected.push_back(c);
  }
  std::stable_sort(expected.begin(), expected.end(), [&](Cell a, Cell b) { return grid.at(a) > grid.at(b); });
  EXPECT_EQ(order, expected);
}

struct PlateauCase {
  const char* name;
  std::vector<std::string> rows;  // '#' flat top, '.' lower ground
  double column_side, row_side;
  int column, row;  // the centre
};

void PrintTo(const PlateauCase& c, std::ostream* out) { *out << c.name; }

class Plateaus : public ::testing::TestWithParam<PlateauCase> {};

TEST_P(Plateaus, OneSummitCentredOnTheTopCellNearestTheCentroid) {
  const PlateauCase& c = GetParam();
  Grid grid{static_cast<int>(c.rows[0].size()), static_cast<int>(c.rows.size()), {}};
  for (const std::string& row : c.rows) {
    for (const char ch : row) grid.cells.push_back(ch == '#' ? 10.0f : 1.0f);
  }
  const std::vector<Summit> summits = find_summits(grid);
  ASSERT_EQ(summits.size(), 1u);
  EXPECT_EQ(plateau_centre(grid, summits[0].peak, c.column_side, c.row_side), grid.index(c.column, c.row));
}

INSTANTIATE_TEST_SUITE_P(Summits, Plateaus,
                         ::testing::Values(
                             // Centroid (2, 2): its own cell.
                             PlateauCase{"square", {".....", ".###.", ".###.", ".###.", "....."}, 1.0, 1.0, 2, 2},
                             // A U whose arms the sweep meets apart before it joins them: centroid
                             // (2, 2.14), off the top; (2, 3) is nearest.
                             PlateauCase{"u_shape", {".....", ".#.#.", ".#.#.", ".###.", "....."}, 1.0, 1.0, 2, 3},
                             // An L of five cells, centroid (1.6, 2.4): (1, 2) and (2, 3) are as
                             // near; the first in index order.
                             PlateauCase{"l_shape_tie", {".....", ".#...", ".#...", ".###.", "....."}, 1.0, 1.0, 1, 2},
                             // The same L on cells twice as wide as high: (2, 3) is nearer.
                             PlateauCase{
                                 "l_shape_wide_cells", {".....", ".#...", ".#...", ".###.", "....."}, 2.0, 1.0, 2, 3}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnfit::hills
