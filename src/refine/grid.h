// The misfit on a grid over the whole box, to find each basin of the misfit
// before the local solver goes into it, over the points of the profile (at
// most kPoints of them).
//
// The shape depends on SCALE through (x/SCALE)^EXPO, so a change of ln SCALE
// matters EXPO times as much as at EXPO 1: at EXPO 10 a valley of the misfit
// can be a tenth as wide in ln SCALE as at EXPO 1. The grid's rows are EXPO
// values evenly spaced in the logarithm; along a row its nodes are evenly
// spaced in t = EXPO × ln(SCALE/AXMAX), kStep apart, so a row of a high EXPO
// has more nodes than one of a low EXPO; the two limits of SCALE end each row
// exactly, and the first and last rows are the limits of EXPO. With a free
// AXMAX the grid has a layer for each of kAxmaxValues values of AXMAX; a free
// RELIEF takes its best value at each node (the misfit is a quadratic in
// 1/RELIEF).
#pragma once

#include <cstddef>
#include <vector>

#include "refine/refine.h"

namespace tarnfit::refine {

// What a grid keeps from one profile to the next.
struct GridStorage {
  struct Node {
    Parameters<double> params;
    double misfit;
  };
  struct Row {
    long first = 0;         // the slot of the lower SCALE limit (slot j: t = j × kStep)
    std::size_t start = 0;  // its node's place in nodes
    std::size_t count = 0;  // nodes, the two limits included
  };
  std::vector<Row> rows;
  std::vector<Node> nodes;
  std::vector<double> lattice;
  std::vector<double> ratio_power, squares, products, shape_squares;  // of a row's nodes
  std::vector<double> sample_log_distance, sample_height;
};

class Grid {
 public:
  static constexpr std::size_t kExpoValues = 17;
  static constexpr double kStep = 1.0;
  static constexpr std::size_t kAxmaxValues = 5;
  // The points that the grid's misfit is formed of at most: enough to show
  // the basins of a profile; the solver then takes all.
  static constexpr std::size_t kPoints = 32;

  Grid(const Profile& profile, const Bounds& bounds, GridStorage& storage);

  // Where the solver is to start, into `starts`: the lowest node of each
  // basin (a node below all its neighbours, on the edges too) and the corners
  // of the box.
  void starts(std::vector<Parameters<double>>& starts) const;

  // Whether two points are at most one step apart in ln EXPO and in t.
  bool next_to(const Parameters<double>& a, const Parameters<double>& b) const;

 private:
  using Node = GridStorage::Node;
  using Row = GridStorage::Row;
  const Row& row(std::size_t layer, std::size_t e) const { return rows_[layer * kExpoValues + e]; }
  bool lowest_among_neighbours(std::size_t layer, std::size_t e, long slot) const;
  double scale_of(const Row& r, std::size_t j, const Parameters<double>& node) const;

  Bounds bounds_;
  std::size_t layers_ = 1;
  double expo_step_ = 0.0;
  std::vector<Row>& rows_;
  std::vector<Node>& nodes_;
};

}  // namespace tarnfit::refine
