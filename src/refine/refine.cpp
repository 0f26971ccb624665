#include "refine/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <Eigen/Dense>
#include <ceres/ceres.h>

namespace tarnfit::refine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMisfitScale = 1000.0;
constexpr double kExpoLower = 0.1;
constexpr double kExpoUpper = 10.0;
constexpr double kScaleRange = 100.0;

// Stopping rules of one least-squares run. The misfit of a profile is a sum of
// squares of normalised heights, near 1e-12 at best for heights held in single
// precision, so only relative rules apply: a run stops when a step changes the
// cost by less than one part in 1e15 (close to double precision's 2.2e-16, and
// well below the 1e-6 by which two minima are told apart) or moves the
// parameters by less than one part in 1e14. The gradient rule is absolute in
// Ceres and would stop runs early on small misfits, so it is set below any
// gradient that matters.
constexpr double kFunctionTolerance = 1e-15;
constexpr double kParameterTolerance = 1e-14;
constexpr double kGradientTolerance = 1e-30;

// A fitted parameter is at its limit when it lies within this fraction of the
// bound's magnitude from it: the solver projects its steps onto the box, so an
// active bound is met exactly or to a few units of the last place.
constexpr double kAtLimitTolerance = 1e-9;

// The grid of further starts: EXPO and SCALE at these many values each,
// evenly spaced in the logarithm over the box.
constexpr int kGridValues = 7;

// x^e together with x^e · ln x, the power's derivative by e; both 0 at x = 0
// for e > 0 (the limit of x^e ln x).
struct Power {
  double value;
  double log_term;
};
Power power(double x, double e) {
  if (x == 0.0) return {e > 0.0 ? 0.0 : std::pow(x, e), 0.0};
  const double p = std::pow(x, e);
  return {p, p * std::log(x)};
}

double shape(double x, double axmax, double expo, double scale) {
  return (1.0 - std::pow(x / axmax, expo)) / (1.0 + std::pow(x / scale, expo));
}

// The residuals height/RELIEF − s(x) and their derivatives by RELIEF, AXMAX,
// EXPO and SCALE, each parameter a block of its own (so that held ones are
// constant blocks, for which Ceres asks no derivatives).
class HillResiduals final : public ceres::CostFunction {
 public:
  HillResiduals(std::span<const float> distance, std::span<const float> height)
      : distance_(distance), height_(height) {
    set_num_residuals(static_cast<int>(distance.size()));
    for (std::size_t i = 0; i < kParameters; ++i) mutable_parameter_block_sizes()->push_back(1);
  }

  bool Evaluate(double const* const* p, double* residuals, double** jacobians) const override {
    const double relief = p[kRelief][0], axmax = p[kAxmax][0], expo = p[kExpo][0], scale = p[kScale][0];
    for (std::size_t i = 0; i < distance_.size(); ++i) {
      const double x = distance_[i];
      const double h = height_[i];
      const Power a = power(x / axmax, expo);
      const Power b = power(x / scale, expo);
      const double numerator = 1.0 - a.value;
      const double denominator = 1.0 + b.value;
      residuals[i] = h / relief - numerator / denominator;
      if (!std::isfinite(residuals[i])) return false;
      if (jacobians == nullptr) continue;
      if (jacobians[kRelief]) jacobians[kRelief][i] = -h / (relief * relief);
      if (jacobians[kAxmax]) jacobians[kAxmax][i] = -expo * a.value / (axmax * denominator);
      if (jacobians[kExpo]) {
        jacobians[kExpo][i] = a.log_term / denominator + numerator * b.log_term / (denominator * denominator);
      }
      if (jacobians[kScale]) {
        jacobians[kScale][i] = -numerator * expo * b.value / (scale * denominator * denominator);
      }
    }
    return true;
  }

 private:
  std::span<const float> distance_;
  std::span<const float> height_;
};

struct Run {
  std::array<double, kParameters> params{};
  double misfit = kNaN;
};

Bounds box(float relief, float axmax, const Options& options) {
  Bounds bounds;
  const double r = relief, a = axmax;
  bounds.lower[kRelief] = options.free_relief ? r / kFreeRange : r;
  bounds.upper[kRelief] = options.free_relief ? r * kFreeRange : r;
  bounds.lower[kAxmax] = options.free_axmax ? a / kFreeRange : a;
  bounds.upper[kAxmax] = options.free_axmax ? a * kFreeRange : a;
  bounds.lower[kExpo] = kExpoLower;
  bounds.upper[kExpo] = kExpoUpper;
  bounds.lower[kScale] = a / kScaleRange;
  bounds.upper[kScale] = a * kScaleRange;
  return bounds;
}

std::array<double, kParameters> clamp_into(std::array<double, kParameters> params, const Bounds& bounds) {
  for (std::size_t k = 0; k < kParameters; ++k) params[k] = std::clamp(params[k], bounds.lower[k], bounds.upper[k]);
  return params;
}

// The best points of a grid over the EXPO and SCALE box, by their misfit, best
// first; points whose misfit is not a number are left out.
std::vector<Run> grid_starts(std::span<const float> distance, std::span<const float> height,
                             const std::array<double, kParameters>& held, const Bounds& bounds, int count) {
  std::vector<Run> grid;
  for (int i = 0; i < kGridValues; ++i) {
    for (int j = 0; j < kGridValues; ++j) {
      const double t = static_cast<double>(i) / (kGridValues - 1);
      const double u = static_cast<double>(j) / (kGridValues - 1);
      Run run;
      run.params = held;
      run.params[kExpo] = bounds.lower[kExpo] * std::pow(bounds.upper[kExpo] / bounds.lower[kExpo], t);
      run.params[kScale] = bounds.lower[kScale] * std::pow(bounds.upper[kScale] / bounds.lower[kScale], u);
      run.misfit = misfit(distance, height, run.params);
      if (!std::isnan(run.misfit)) grid.push_back(run);
    }
  }
  const auto keep = std::min<std::size_t>(grid.size(), static_cast<std::size_t>(std::max(count, 0)));
  std::partial_sort(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(keep), grid.end(),
                    [](const Run& x, const Run& y) { return x.misfit < y.misfit; });
  grid.resize(keep);
  return grid;
}

Run solve(std::span<const float> distance, std::span<const float> height, const std::array<double, kParameters>& from,
          const Bounds& bounds, const std::array<bool, kParameters>& free, const Options& options) {
  HillResiduals residuals(distance, height);
  ceres::Problem::Options problem_options;
  problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(problem_options);
  std::array<double, kParameters> p = from;
  problem.AddResidualBlock(&residuals, nullptr, &p[kRelief], &p[kAxmax], &p[kExpo], &p[kScale]);
  for (std::size_t k = 0; k < kParameters; ++k) {
    if (!free[k]) {
      problem.SetParameterBlockConstant(&p[k]);
      continue;
    }
    problem.SetParameterLowerBound(&p[k], 0, bounds.lower[k]);
    problem.SetParameterUpperBound(&p[k], 0, bounds.upper[k]);
  }
  ceres::Solver::Options solver;
  solver.linear_solver_type = ceres::DENSE_QR;
  solver.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  solver.max_num_iterations = options.max_iterations;
  solver.function_tolerance = kFunctionTolerance;
  solver.parameter_tolerance = kParameterTolerance;
  solver.gradient_tolerance = kGradientTolerance;
  solver.num_threads = 1;
  solver.logging_type = ceres::SILENT;
  solver.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(solver, &problem, &summary);
  Run result;
  result.params = p;
  result.misfit = misfit(distance, height, p);
  return result;
}

bool near_bound(double value, double bound) { return std::abs(value - bound) <= kAtLimitTolerance * std::abs(bound); }

// Whether the parameter k lies on one of its bounds.
bool on_bound(const std::array<double, kParameters>& p, const Bounds& bounds, std::size_t k) {
  return near_bound(p[k], bounds.lower[k]) || near_bound(p[k], bounds.upper[k]);
}

// A least-squares run from `start`. The solver projects its steps onto the
// box, and once a parameter rests on a bound the projected steps of the others
// shrink and the run stops short of their minimum. So a run that ends on a
// bound is continued with that parameter held there, and then, if the bound no
// longer holds the parameter (its step would lead inward), once more with all
// free: an active-set loop of a few rounds.
Run least_squares(std::span<const float> distance, std::span<const float> height, Run start, const Bounds& bounds,
                  const std::array<bool, kParameters>& free, const Options& options) {
  constexpr int kActiveSetRounds = 4;
  Run best = solve(distance, height, start.params, bounds, free, options);
  for (int round = 0; round < kActiveSetRounds; ++round) {
    std::array<bool, kParameters> inner = free;
    bool any = false;
    for (std::size_t k = 0; k < kParameters; ++k) {
      if (free[k] && on_bound(best.params, bounds, k)) inner[k] = false, any = true;
    }
    if (!any) break;
    const Run held = solve(distance, height, best.params, bounds, inner, options);
    if (held.misfit < best.misfit) best = held;
    const Run released = solve(distance, height, best.params, bounds, free, options);
    if (!(released.misfit < best.misfit)) break;
    best = released;
  }
  return best;
}

// σ²(JᵀJ)⁻¹ over the fitted parameters, σ² = Σr²/(n − p), as curve_fit gives
// it: J's singular values below its rank threshold make JᵀJ singular.
void standard_errors(std::span<const float> distance, std::span<const float> height, Refined& refined) {
  std::vector<std::size_t> fitted;
  for (std::size_t k = 0; k < kParameters; ++k) {
    if (refined.free[k]) fitted.push_back(k);
  }
  const auto n = static_cast<Eigen::Index>(distance.size());
  const auto p = static_cast<Eigen::Index>(fitted.size());
  if (n <= p) return;
  HillResiduals cost(distance, height);
  std::vector<double> residuals(distance.size());
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(n, p);
  std::array<std::vector<double>, kParameters> columns;
  std::array<double*, kParameters> column_pointers{};
  for (const std::size_t k : fitted) {
    columns[k].resize(distance.size());
    column_pointers[k] = columns[k].data();
  }
  std::array<const double*, kParameters> values{};
  for (std::size_t k = 0; k < kParameters; ++k) values[k] = &refined.params[k];
  if (!cost.Evaluate(values.data(), residuals.data(), column_pointers.data())) return;
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    for (std::size_t i = 0; i < distance.size(); ++i) {
      jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(c)) = columns[fitted[c]][i];
    }
  }
  if (!jacobian.allFinite()) return;
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(jacobian, Eigen::ComputeThinV);
  const Eigen::VectorXd& s = svd.singularValues();
  const double threshold = std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(n, p)) * s(0);
  if (!(s(0) > 0.0) || (s.array() <= threshold).any()) return;
  double sum = 0.0;
  for (const double r : residuals) sum += r * r;
  const double variance = sum / static_cast<double>(n - p);
  const Eigen::MatrixXd v = svd.matrixV();
  const Eigen::MatrixXd covariance = v * s.array().square().inverse().matrix().asDiagonal() * v.transpose() * variance;
  for (std::size_t c = 0; c < fitted.size(); ++c) {
    const auto index = static_cast<Eigen::Index>(c);
    if (!refined.at_limit[fitted[c]]) refined.standard_error[fitted[c]] = std::sqrt(covariance(index, index));
  }
  const auto expo = std::find(fitted.begin(), fitted.end(), kExpo) - fitted.begin();
  const auto scale = std::find(fitted.begin(), fitted.end(), kScale) - fitted.begin();
  if (!refined.at_limit[kExpo] && !refined.at_limit[kScale]) {
    const double denominator = std::sqrt(covariance(expo, expo) * covariance(scale, scale));
    if (denominator > 0.0) refined.expo_scale_correlation = covariance(expo, scale) / denominator;
  }
}

std::string precondition_failure(std::span<const float> distance, float relief, float axmax, float expo,
                                 float scale) {
  if (distance.empty()) return "no points";
  if (!(std::isfinite(relief) && relief > 0.0f)) return "RELIEF is not a positive number";
  if (!(std::isfinite(axmax) && axmax > 0.0f)) return "AXMAX is not a positive number";
  if (!(std::isfinite(expo) && std::isfinite(scale))) return "the search's EXPO or SCALE is not a number";
  for (const float x : distance) {
    if (x < 0.0f) return "a distance below zero makes the misfit not a number";
  }
  return {};
}

}  // namespace

double misfit(std::span<const float> distance, std::span<const float> height,
              const std::array<double, kParameters>& params) {
  double sum = 0.0;
  for (std::size_t i = 0; i < distance.size(); ++i) {
    const double r = height[i] / params[kRelief] - shape(distance[i], params[kAxmax], params[kExpo], params[kScale]);
    sum += r * r;
  }
  return sum * kMisfitScale / static_cast<double>(distance.size());
}

Refined refine(std::span<const float> distance, std::span<const float> height, float relief, float axmax, float expo,
               float scale, const Options& options) {
  Refined refined;
  refined.params = {relief, axmax, expo, scale};
  refined.bounds = box(relief, axmax, options);
  refined.search_misfit = misfit(distance, height, refined.params);
  refined.misfit = refined.search_misfit;
  refined.failure = precondition_failure(distance, relief, axmax, expo, scale);
  if (!refined.failure.empty()) return refined;
  refined.free = {options.free_relief, options.free_axmax, true, true};

  Run best{clamp_into(refined.params, refined.bounds), kNaN};
  best.misfit = misfit(distance, height, best.params);
  std::vector<Run> starts{best};
  for (const Run& start : grid_starts(distance, height, best.params, refined.bounds, options.grid_starts)) {
    starts.push_back(start);
  }
  for (const Run& start : starts) {
    const Run run = least_squares(distance, height, start, refined.bounds, refined.free, options);
    ++refined.least_squares_runs;
    if (run.misfit < best.misfit || std::isnan(best.misfit)) best = run;
  }
  if (!std::isfinite(best.misfit)) {
    refined.failure = "the misfit is not a number anywhere the refinement went";
    return refined;
  }
  refined.ok = true;
  refined.params = best.params;
  refined.misfit = best.misfit;
  for (std::size_t k = 0; k < kParameters; ++k) {
    refined.at_limit[k] = refined.free[k] && (near_bound(best.params[k], refined.bounds.lower[k]) ||
                                              near_bound(best.params[k], refined.bounds.upper[k]));
  }
  refined.residuals.resize(distance.size());
  for (std::size_t i = 0; i < distance.size(); ++i) {
    refined.residuals[i] = height[i] / best.params[kRelief] -
                           shape(distance[i], best.params[kAxmax], best.params[kExpo], best.params[kScale]);
  }
  standard_errors(distance, height, refined);
  return refined;
}

}  // namespace tarnfit::refine
