// One profile's bounded least-squares problem and its local solver: a
// Levenberg-Marquardt method on two to four parameters, written out on Eigen
// (docs/refinement.md says why it is not a general solver's).
#pragma once

#include <array>
#include <cstdint>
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

// Storage that keeps its capacity from one profile to the next, aligned as
// Eigen's own vectors are, so that the maps over it give the same bits.
using Buffer = std::vector<double, Eigen::aligned_allocator<double>>;
using VectorMap = Eigen::Map<Eigen::VectorXd, Eigen::Aligned16>;
using Jacobian = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, 4>, Eigen::Aligned16>;

// The points of a profile as the solver takes them.
struct ProblemPoints {
  Buffer log_distance;               // ln x, −∞ at the centre
  Buffer finite_log_distance;        // the same, 0 at the centre
  std::vector<std::size_t> centres;  // the points at the centre (x = 0; ln x not finite)
  Buffer height;
  std::uint64_t generation = 0;  // one more for each profile assigned

  void assign(const Profile& profile);
  std::size_t size() const { return height.size(); }
};

// A point of a run: its parameters, residuals and what its derivatives are
// made of.
struct Point {
  Eigen::Vector4d q;  // ln of each parameter
  Parameters<double> p;
  Buffer residual_values;
  Buffer power_values;     // (x/AXMAX)^EXPO
  Buffer inverse_values;   // 1/(1 + (x/SCALE)^EXPO)
  Buffer jacobian_values;  // by ln of each parameter, column by column
  double cost = 0.0;       // ½ Σ r²

  VectorMap residuals() { return {residual_values.data(), static_cast<Eigen::Index>(residual_values.size())}; }
  Jacobian jacobian() { return {jacobian_values.data(), static_cast<Eigen::Index>(jacobian_values.size() / 4), 4}; }
};

// The powers (x/AXMAX)^EXPO of the points of a profile at one EXPO and AXMAX.
struct KeptPowers {
  std::uint64_t generation = 0;  // of the points (0: none)
  double expo = 0.0;
  double axmax = 0.0;
  Buffer values;
};
inline constexpr std::size_t kKeptPowers = 8;

// What the solver keeps from one run to the next.
struct SolverStorage {
  std::array<KeptPowers, kKeptPowers> kept_powers;  // the last ones formed
  std::size_t next_kept = 0;
  Buffer misfit_powers, misfit_residuals;
  Point here;
  Point trial;
  Buffer change;   // J × step: the change of the residuals that a step predicts
  Buffer factors;  // the fitted columns of J for the standard errors
};

// How many terms of a sum over the points Eigen's product JᵀJ (4 × n by
// n × 4) adds up before it adds them to the result: its own depth blocking.
Eigen::Index product_depth(std::size_t points);

// Profiles this short take Eigen's product JᵀJ itself: it sums their terms
// coefficient by coefficient, in vector lanes.
inline constexpr Eigen::Index kFewestSummedInOrder = EIGEN_GEMM_TO_COEFFBASED_THRESHOLD - 8;

// JᵀJ over the columns of the free parameters (the others are never read;
// they are 0). Summed as Eigen's product sums each coefficient in a default
// build, in order over each block of `depth` (product_depth) points from 0,
// the blocks' sums added in order to 0, so that the bits are those of
// J.transpose() * J; without that product's packing and its kernel's other
// 12 coefficients.
Eigen::Matrix4d normal_matrix(const Jacobian& jacobian, const std::array<bool, 4>& free, Eigen::Index depth);

class LeastSquares {
 public:
  LeastSquares(const ProblemPoints& points, const Bounds& bounds, int max_iterations, SolverStorage& storage);

  // The bounded local minimum reached from `start` (inside the bounds), in
  // at most `iterations` (the problem's limit when 0).
  Run run(const Parameters<double>& start, int iterations = 0);

  // The residuals (model::relative_residual) at `p` and their derivatives by
  // the four parameters, into `point`; false where one is not a number.
  bool evaluate(const Parameters<double>& p, Point& point) const;

  // 1000 × mean r² at `p`, as the solver forms r; not a number where a
  // residual is not.
  double misfit_at(const Parameters<double>& p) const;

  const Bounds& bounds() const { return bounds_; }
  std::size_t points() const { return points_.size(); }
  SolverStorage& storage() { return storage_; }

 private:
  void powers_at(const Parameters<double>& p, Buffer& powers) const;
  bool residuals_at(const Parameters<double>& p, Point& point) const;
  bool jacobian_at(const Parameters<double>& p, const Parameters<double>& factor, Point& point) const;

  const ProblemPoints& points_;
  Bounds bounds_;
  int max_iterations_;
  bool free_relief_;
  bool free_axmax_;
  bool within_box_;             // the step: the least of the damped model within the box (see run)
  Eigen::Index product_depth_;  // see normal_matrix
  SolverStorage& storage_;
};

// The standard errors and the correlation of `refined` at its parameters.
void standard_errors(LeastSquares& problem, Refined& refined);

}  // namespace tarnfit::refine
