#include "refine/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include <ceres/ceres.h>
#include <glog/logging.h>
#include <Eigen/Dense>

namespace tarnfit::refine {
namespace {

// Ceres logs through glog to standard error ("Terminating: ...") whatever its
// logging type: the programs and the module show only their own messages, and
// what the solver says is in its summary.
void silence_solver_log() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMisfitScale = 1000.0;
constexpr double kExpoLower = 0.1;
constexpr double kExpoUpper = 10.0;
constexpr double kScaleRange = 100.0;

// Stopping rules of one least-squares run. The misfit of a profile is a sum of
// squares of normalised heights, near 1e-12 at best for heights held in single
// precision, so only relative rules apply: a run stops when a step changes the
// cost by less than one part in 1e12, or the logarithms of the parameters by
// less than 1e-12 of their length. Both are a million times below the 1e-6 by
// which two minima are told apart, and looser rules would not save iterations
// that matter (a run takes 5 to 16). The gradient rule is absolute in Ceres and
// would stop runs early on small misfits, so it is set below any gradient that
// matters.
constexpr double kFunctionTolerance = 1e-12;
constexpr double kParameterTolerance = 1e-12;
constexpr double kGradientTolerance = 1e-30;

// A fitted parameter is at its limit when it lies within this fraction of the
// bound's magnitude from it: the solver projects its steps onto the box, so an
// active bound is met exactly or to a few units of the last place.
constexpr double kAtLimitTolerance = 1e-9;

// The grid of further starts: EXPO and SCALE at these many values each,
// evenly spaced in the logarithm over the box.
constexpr std::size_t kGridValues = 7;

double shape(double x, double axmax, double expo, double scale) {
  return (1.0 - std::pow(x / axmax, expo)) / (1.0 + std::pow(x / scale, expo));
}

// The residuals height/RELIEF − s(x) and their derivatives by RELIEF, AXMAX,
// EXPO and SCALE. The distances are never negative here, so each power is
// exp(EXPO × (ln x − ln AXMAX)) with ln x formed once: the logarithms that the
// derivatives by EXPO need come with it.
class HillResiduals {
 public:
  HillResiduals(std::span<const float> distance, std::span<const float> height) : height_(height) {
    log_distance_.reserve(distance.size());
    for (const float x : distance) log_distance_.push_back(std::log(static_cast<double>(x)));
  }

  std::size_t size() const { return log_distance_.size(); }

  // The residuals at `p`, and the derivatives by the parameters whose column
  // in `jacobian` is not null. False where a residual is not a number.
  bool evaluate(const std::array<double, kParameters>& p, double* residuals,
                const std::array<double*, kParameters>& jacobian) const {
    const double relief = p[kRelief], axmax = p[kAxmax], expo = p[kExpo], scale = p[kScale];
    const double log_axmax = std::log(axmax), log_scale = std::log(scale);
    for (std::size_t i = 0; i < log_distance_.size(); ++i) {
      const double h = height_[i];
      // At the centre (ln 0 = −∞) both powers and their log terms are 0.
      const bool centre = std::isinf(log_distance_[i]);
      const double log_u = centre ? 0.0 : log_distance_[i] - log_axmax;
      const double log_v = centre ? 0.0 : log_distance_[i] - log_scale;
      const double a = centre ? 0.0 : std::exp(expo * log_u);
      const double b = centre ? 0.0 : std::exp(expo * log_v);
      const double numerator = 1.0 - a;
      const double denominator = 1.0 + b;
      residuals[i] = h / relief - numerator / denominator;
      if (!std::isfinite(residuals[i])) return false;
      if (jacobian[kRelief]) jacobian[kRelief][i] = -h / (relief * relief);
      if (jacobian[kAxmax]) jacobian[kAxmax][i] = -expo * a / (axmax * denominator);
      if (jacobian[kExpo]) {
        jacobian[kExpo][i] = a * log_u / denominator + numerator * b * log_v / (denominator * denominator);
      }
      if (jacobian[kScale]) jacobian[kScale][i] = -numerator * expo * b / (scale * denominator * denominator);
    }
    return true;
  }

 private:
  std::span<const float> height_;
  std::vector<double> log_distance_;
};

// The residuals for the solver, over the logarithms of the parameters, each a
// block of its own: SCALE spans four decades and the solver's step rule is
// relative to the size of the whole vector, which SCALE would dominate. A held
// parameter is a constant block and keeps its exact value.
class LogHillResiduals final : public ceres::CostFunction {
 public:
  explicit LogHillResiduals(const HillResiduals& residuals) : residuals_(residuals) {
    set_num_residuals(static_cast<int>(residuals.size()));
    for (std::size_t i = 0; i < kParameters; ++i) mutable_parameter_block_sizes()->push_back(1);
  }

  void hold(const std::array<double, kParameters>& values, const std::array<bool, kParameters>& free) {
    held_values_ = values;
    free_ = free;
  }

  bool Evaluate(double const* const* q, double* residuals, double** jacobians) const override {
    std::array<double, kParameters> p{};
    std::array<double*, kParameters> columns{};
    for (std::size_t k = 0; k < kParameters; ++k) {
      p[k] = free_[k] ? std::exp(q[k][0]) : held_values_[k];
      if (jacobians != nullptr) columns[k] = jacobians[k];
    }
    if (!residuals_.evaluate(p, residuals, columns)) return false;
    for (std::size_t k = 0; k < kParameters; ++k) {
      if (columns[k] == nullptr) continue;
      for (std::size_t i = 0; i < residuals_.size(); ++i) columns[k][i] *= p[k];  // d/d ln p = p d/dp
    }
    return true;
  }

 private:
  const HillResiduals& residuals_;
  std::array<double, kParameters> held_values_{};
  std::array<bool, kParameters> free_{};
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

bool near_bound(double value, double bound) { return std::abs(value - bound) <= kAtLimitTolerance * std::abs(bound); }

// Whether the parameter k lies on one of its bounds.
bool on_bound(const std::array<double, kParameters>& p, const Bounds& bounds, std::size_t k) {
  return near_bound(p[k], bounds.lower[k]) || near_bound(p[k], bounds.upper[k]);
}

// The least-squares problem of one profile, set up once and solved from each
// start.
class LeastSquares {
 public:
  LeastSquares(std::span<const float> distance, std::span<const float> height, const Bounds& bounds,
               const Options& options)
      : distance_(distance),
        height_(height),
        residuals_(distance, height),
        log_residuals_(residuals_),
        bounds_(bounds),
        problem_(problem_options()) {
    problem_.AddResidualBlock(&log_residuals_, nullptr, &q_[kRelief], &q_[kAxmax], &q_[kExpo], &q_[kScale]);
    for (std::size_t k = 0; k < kParameters; ++k) {
      if (!(bounds.lower[k] < bounds.upper[k])) continue;
      problem_.SetParameterLowerBound(&q_[k], 0, std::log(bounds.lower[k]));
      problem_.SetParameterUpperBound(&q_[k], 0, std::log(bounds.upper[k]));
    }
    solver_.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
    solver_.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    solver_.max_num_iterations = options.max_iterations;
    solver_.function_tolerance = kFunctionTolerance;
    solver_.parameter_tolerance = kParameterTolerance;
    solver_.gradient_tolerance = kGradientTolerance;
    solver_.num_threads = 1;
    solver_.logging_type = ceres::SILENT;
    solver_.minimizer_progress_to_stdout = false;
    silence_solver_log();
  }

  // The best points of a grid over the EXPO and SCALE box, by their misfit,
  // best first; points whose misfit is not a number are left out. For each
  // EXPO of the grid, the powers of a point are formed once: (x/SCALE)^EXPO is
  // x^EXPO × SCALE^−EXPO for every SCALE of the grid, which makes the grid
  // cost a few evaluations of the misfit, not one for each of its points.
  std::vector<Run> grid_starts(const std::array<double, kParameters>& held, int count) {
    std::array<double, kGridValues> expos{}, scales{};
    const double expo_ratio = bounds_.upper[kExpo] / bounds_.lower[kExpo];
    const double scale_ratio = bounds_.upper[kScale] / bounds_.lower[kScale];
    for (std::size_t i = 0; i < kGridValues; ++i) {
      const double t = static_cast<double>(i) / (kGridValues - 1);
      expos[i] = bounds_.lower[kExpo] * std::pow(expo_ratio, t);
      scales[i] = bounds_.lower[kScale] * std::pow(scale_ratio, t);
    }
    std::vector<Run> grid;
    std::array<double, kGridValues> sums{}, scale_powers{};
    for (const double expo : expos) {
      sums.fill(0.0);
      const double axmax_power = std::pow(held[kAxmax], -expo);
      for (std::size_t j = 0; j < kGridValues; ++j) scale_powers[j] = std::pow(scales[j], -expo);
      for (std::size_t i = 0; i < distance_.size(); ++i) {
        const double x_power = std::pow(static_cast<double>(distance_[i]), expo);
        const double h = height_[i] / held[kRelief];
        const double numerator = 1.0 - x_power * axmax_power;
        for (std::size_t j = 0; j < kGridValues; ++j) {
          const double r = h - numerator / (1.0 + x_power * scale_powers[j]);
          sums[j] += r * r;
        }
      }
      for (std::size_t j = 0; j < kGridValues; ++j) {
        Run run;
        run.params = held;
        run.params[kExpo] = expo;
        run.params[kScale] = scales[j];
        run.misfit = sums[j] * kMisfitScale / static_cast<double>(distance_.size());
        if (!std::isnan(run.misfit)) grid.push_back(run);
      }
    }
    const auto keep = std::min<std::size_t>(grid.size(), static_cast<std::size_t>(std::max(count, 0)));
    std::partial_sort(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(keep), grid.end(),
                      [](const Run& x, const Run& y) { return x.misfit < y.misfit; });
    grid.resize(keep);
    return grid;
  }

  // Whether `point` is within one grid step of `other` in EXPO and in SCALE.
  bool next_to(const std::array<double, kParameters>& point, const std::array<double, kParameters>& other) const {
    for (const std::size_t k : {kExpo, kScale}) {
      const double step = std::log(bounds_.upper[k] / bounds_.lower[k]) / (kGridValues - 1);
      if (std::abs(std::log(point[k] / other[k])) > step) return false;
    }
    return true;
  }

  // A least-squares run from `start`. The solver projects its steps onto the
  // box, and once a parameter rests on a bound the projected steps of the
  // others shrink and the run stops short of their minimum. So a run that ends
  // on a bound is continued with that parameter held there, and then, if the
  // bound no longer holds the parameter (its step would lead inward), once more
  // with all free: an active-set loop of a few rounds.
  Run run(const std::array<double, kParameters>& start, const std::array<bool, kParameters>& free) {
    constexpr int kActiveSetRounds = 4;
    Run best = solve(start, free);
    for (int round = 0; round < kActiveSetRounds; ++round) {
      std::array<bool, kParameters> inner = free;
      bool any = false;
      for (std::size_t k = 0; k < kParameters; ++k) {
        if (free[k] && on_bound(best.params, bounds_, k)) inner[k] = false, any = true;
      }
      if (!any) break;
      const Run held = solve(best.params, inner);
      if (held.misfit < best.misfit) best = held;
      const Run released = solve(best.params, free);
      if (!(released.misfit < best.misfit)) break;
      best = released;
    }
    return best;
  }

 private:
  static ceres::Problem::Options problem_options() {
    ceres::Problem::Options options;
    options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    return options;
  }

  Run solve(const std::array<double, kParameters>& from, const std::array<bool, kParameters>& free) {
    log_residuals_.hold(from, free);
    for (std::size_t k = 0; k < kParameters; ++k) {
      q_[k] = std::log(from[k]);
      if (free[k]) {
        problem_.SetParameterBlockVariable(&q_[k]);
      } else {
        problem_.SetParameterBlockConstant(&q_[k]);
      }
    }
    ceres::Solver::Summary summary;
    ceres::Solve(solver_, &problem_, &summary);
    Run result{from, kNaN};
    for (std::size_t k = 0; k < kParameters; ++k) {
      if (!free[k]) continue;
      result.params[k] = std::clamp(std::exp(q_[k]), bounds_.lower[k], bounds_.upper[k]);
      // A parameter the solver left on a bound is on it exactly.
      for (const double bound : {bounds_.lower[k], bounds_.upper[k]}) {
        if (near_bound(result.params[k], bound)) result.params[k] = bound;
      }
    }
    // The misfit that is reported, in the plain form of the model.
    result.misfit = misfit(distance_, height_, result.params);
    return result;
  }

  std::span<const float> distance_;
  std::span<const float> height_;
  HillResiduals residuals_;
  LogHillResiduals log_residuals_;
  Bounds bounds_;
  std::array<double, kParameters> q_{};
  ceres::Problem problem_;
  ceres::Solver::Options solver_;
};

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
  if (!cost.evaluate(refined.params, residuals.data(), column_pointers)) return;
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

std::string precondition_failure(std::span<const float> distance, float relief, float axmax, float expo, float scale) {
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
  LeastSquares problem(distance, height, refined.bounds, options);
  std::vector<Run> starts{best};
  for (const Run& start : problem.grid_starts(best.params, options.grid_starts)) starts.push_back(start);
  for (const Run& start : starts) {
    // A grid point next to the minimum found lies in its valley: the run from
    // it would end there again.
    if (refined.least_squares_runs > 0 && problem.next_to(start.params, best.params)) continue;
    // So is a grid point whose misfit is not below the minimum found so far:
    // the run from the search's point nearly always ends in the deepest
    // valley, and a run from a grid point above it costs three to five times
    // that run (it starts far off). Checked against many-start least squares
    // on the generated profiles of bench/fit-quality.
    if (refined.least_squares_runs > 0 && !(start.misfit < best.misfit)) continue;
    const Run run = problem.run(start.params, refined.free);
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
