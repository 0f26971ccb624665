// One profile's bounded least-squares problem and its local solver: a
// Levenberg-Marquardt method on two to four parameters, written out on Eigen
// (docs/refinement.md says why it is not a general solver's).
#pragma once

#include <array>
#include <vector>

#include <Eigen/Dense>

#include "refine/refine.h"

namespace tarnfit::refine {

// A parameter is on a bound when it lies within this fraction of the bound's
// magnitude from it. The solver puts a parameter that it stops on a bound
// exactly there, so this only has to absorb the rounding of a bound given from
// outside (a start on it).
inline constexpr double kAtLimitTolerance = 1e-9;

inline bool at_bound(double value, double bound) {
  return std::abs(value - bound) <= kAtLimitTolerance * std::abs(bound);
}

struct Run {
  Parameters<double> params;
  double misfit = 0.0;  // 1000 × mean r², as the solver forms r
  SolverSummary summary;
};

using Jacobian = Eigen::Matrix<double, Eigen::Dynamic, 4>;

class LeastSquares {
 public:
  LeastSquares(const Profile& profile, const Bounds& bounds, int max_iterations);

  // The bounded local minimum reached from `start` (inside the bounds), in
  // at most `iterations` (the problem's limit when 0).
  Run run(const Parameters<double>& start, int iterations = 0) const;

  // The residuals (model::relative_residual) at `p` and their derivatives by
  // the four parameters; false where a residual is not a number.
  bool evaluate(const Parameters<double>& p, Eigen::VectorXd& residuals, Jacobian& jacobian) const;

  // 1000 × mean r² at `p`, as the solver forms r; not a number where a
  // residual is not.
  double misfit_at(const Parameters<double>& p) const;

  const Bounds& bounds() const { return bounds_; }
  std::size_t points() const { return height_.size(); }

 private:
  bool residuals_at(const Parameters<double>& p, Eigen::VectorXd& residuals, Eigen::VectorXd& powers) const;
  bool jacobian_at(const Parameters<double>& p, const Eigen::VectorXd& powers, Jacobian& jacobian) const;

  std::vector<double> log_distance_;  // ln x, −∞ at the centre
  std::vector<double> height_;
  Bounds bounds_;
  int max_iterations_;
  bool free_relief_;
  bool free_axmax_;
};

// The standard errors and the correlation of `refined` at its parameters.
void standard_errors(const LeastSquares& problem, Refined& refined);

}  // namespace tarnfit::refine
