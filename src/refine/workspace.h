// The storage that a refinement works in (see Workspace in refine.h).
#pragma once

#include <utility>
#include <vector>

#include "refine/grid.h"
#include "refine/least_squares.h"
#include "refine/refine.h"

namespace tarnfit::refine {

struct Workspace::Storage {
  ProblemPoints points;
  SolverStorage solver;
  GridStorage grid;
  std::vector<Parameters<double>> grid_starts;
  std::vector<std::pair<double, Parameters<double>>> ranked;  // the grid's starts by their misfit
  std::vector<Parameters<double>> starts;
  std::vector<Parameters<double>> ends;  // of the runs made
  // The intervals' quantiles (Student's t, and F with one degree of freedom
  // over these), by their degrees of freedom: the same few, profile after
  // profile.
  std::vector<std::pair<int, double>> t_quantiles;
  std::vector<std::pair<int, double>> f_quantiles;
};

}  // namespace tarnfit::refine
