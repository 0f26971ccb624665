#include "refine/least_squares.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnfit::refine {
namespace {

using Vector4 = Eigen::Vector4d;
using Matrix4 = Eigen::Matrix4d;
constexpr std::size_t kCount = model::kParameterCount;

// Stopping rules of one run. The misfit is a sum of squares of normalised
// heights, near 1e-12 at best for heights held in single precision, so the
// rules are relative: a run has converged when an accepted step lowers the
// cost by less than one part in 1e14, when each free parameter's gradient is
// below 1e-10 of the product of the lengths of the residuals and of its
// Jacobian column (the cosine of their angle: zero at a minimum, whatever the
// units), or when a step moves the logarithms of the parameters by less than
// 1e-13. All lie far below the 1e-6 by which two minima are told apart.
constexpr double kCostTolerance = 1e-14;
constexpr double kGradientTolerance = 1e-10;
constexpr double kStepTolerance = 1e-13;
// The damping's start, relative to JᵀJ's diagonal (Marquardt's scaling), and
// the damping beyond which no step can lower the cost any more.
constexpr double kInitialDamping = 1e-3;
constexpr double kLargestDamping = 1e16;

// Whether every value is a number other than ±∞ (as Eigen's allFinite, which
// tests them one by one): v × 0 is ±0 for those and not a number otherwise,
// so their sum, in any order, is 0 just where all are.
bool all_finite(const Buffer& values) {
  const Eigen::Map<const Eigen::ArrayXd, Eigen::Aligned16> all(values.data(), static_cast<Eigen::Index>(values.size()));
  return (all * 0.0).sum() == 0.0;
}

// The damped system of Levenberg-Marquardt over the `moving` parameters, with
// Marquardt's scaling of the damping (the diagonal of JᵀJ, at least 1e-12 of
// its largest entry among `scaled`); 1 on the diagonal of the others.
Matrix4 damped_system(const Matrix4& normal, const std::array<bool, kCount>& moving,
                      const std::array<bool, kCount>& scaled, double damping) {
  double largest = 0.0;
  for (std::size_t k = 0; k < kCount; ++k) {
    if (scaled[k]) largest = std::max(largest, normal(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k)));
  }
  Matrix4 system = Matrix4::Identity();
  for (std::size_t j = 0; j < kCount; ++j) {
    if (!moving[j]) continue;
    const auto jj = static_cast<Eigen::Index>(j);
    for (std::size_t k = 0; k < kCount; ++k) {
      if (moving[k]) system(jj, static_cast<Eigen::Index>(k)) = normal(jj, static_cast<Eigen::Index>(k));
    }
    system(jj, jj) += damping * std::max(normal(jj, jj), 1e-12 * largest);
  }
  return system;
}

// −gradient over the `moving` parameters, 0 for the others.
Vector4 right_side(const Vector4& gradient, const std::array<bool, kCount>& moving) {
  Vector4 right = Vector4::Zero();
  for (std::size_t k = 0; k < kCount; ++k) {
    if (moving[k]) right(static_cast<Eigen::Index>(k)) = -gradient(static_cast<Eigen::Index>(k));
  }
  return right;
}

// The step that lowers the damped model ½ sᵀ(JᵀJ + damping)s + gᵀs most
// within the box (below ≤ s ≤ above, over the free parameters): a primal
// active-set method. A parameter on a bound stays there while the model's
// slope points out of the box; one that the step would carry past a bound
// stops on it, and the others' share is made again without its move.
Vector4 step_within_box(const Matrix4& normal, const Vector4& gradient, const std::array<bool, kCount>& free,
                        double damping, const Vector4& below, const Vector4& above) {
  enum class Place { moving, lower, upper, held };
  std::array<Place, kCount> place{};
  for (std::size_t k = 0; k < kCount; ++k) {
    const auto i = static_cast<Eigen::Index>(k);
    place[k] = !free[k] ? Place::held : below(i) >= 0.0 ? Place::lower : above(i) <= 0.0 ? Place::upper : Place::moving;
  }
  // The damped JᵀJ over the free parameters, 0 elsewhere.
  Matrix4 damped = damped_system(normal, free, free, damping);
  for (std::size_t k = 0; k < kCount; ++k) {
    if (free[k]) continue;
    damped.row(static_cast<Eigen::Index>(k)).setZero();
    damped.col(static_cast<Eigen::Index>(k)).setZero();
  }
  Vector4 step = Vector4::Zero();
  // Each pass adds a bound to those held or frees one: a few passes at most.
  for (std::size_t pass = 0; pass < 4 * kCount; ++pass) {
    // The least of the model over the moving parameters, the others where
    // they are.
    std::array<bool, kCount> moving{};
    for (std::size_t k = 0; k < kCount; ++k) moving[k] = place[k] == Place::moving;
    const Vector4 target =
        step + damped_system(normal, moving, free, damping).ldlt().solve(right_side(gradient + damped * step, moving));
    // As far towards it as the box allows.
    double reach = 1.0;
    std::size_t blocking = kCount;
    for (std::size_t k = 0; k < kCount; ++k) {
      const auto i = static_cast<Eigen::Index>(k);
      if (!moving[k] || target(i) == step(i)) continue;
      const double bound = target(i) < below(i) ? below(i) : target(i) > above(i) ? above(i) : target(i);
      const double fraction = (bound - step(i)) / (target(i) - step(i));
      if (fraction < reach) reach = fraction, blocking = k;
    }
    if (blocking < kCount) {
      const auto b = static_cast<Eigen::Index>(blocking);
      step += reach * (target - step);
      const bool low = target(b) < below(b);
      step(b) = low ? below(b) : above(b);
      place[blocking] = low ? Place::lower : Place::upper;
      continue;
    }
    step = target;
    // A parameter on a bound where the model's slope points into the box
    // moves again: the one whose slope is steepest.
    const Vector4 slope = gradient + damped * step;
    std::size_t freed = kCount;
    double steepest = 0.0;
    for (std::size_t k = 0; k < kCount; ++k) {
      const double inward = place[k] == Place::lower   ? -slope(static_cast<Eigen::Index>(k))
                            : place[k] == Place::upper ? slope(static_cast<Eigen::Index>(k))
                                                       : 0.0;
      if (inward > steepest) steepest = inward, freed = k;
    }
    if (freed == kCount) break;
    place[freed] = Place::moving;
  }
  return step;
}

}  // namespace

Eigen::Index product_depth(std::size_t points) {
  const Eigen::internal::gemm_blocking_space<Eigen::ColMajor, double, double, 4, 4, Eigen::Dynamic> blocking(
      4, 4, static_cast<Eigen::Index>(points), 1, true);
  return blocking.kc();
}

Eigen::Matrix4d normal_matrix(const Jacobian& jacobian, const std::array<bool, 4>& free, Eigen::Index depth) {
  const Eigen::Index n = jacobian.rows();
  if (n < kFewestSummedInOrder) return jacobian.transpose() * jacobian;
  Matrix4 normal = Matrix4::Zero();
  for (Eigen::Index i = 0; i < 4; ++i) {
    if (!free[static_cast<std::size_t>(i)]) continue;
    const double* column_i = jacobian.col(i).data();
    for (Eigen::Index j = i; j < 4; ++j) {
      if (!free[static_cast<std::size_t>(j)]) continue;
      const double* column_j = jacobian.col(j).data();
      double sum = 0.0;
      for (Eigen::Index first = 0; first < n; first += depth) {
        double block = 0.0;
        for (Eigen::Index k = first; k < std::min(n, first + depth); ++k) block += column_i[k] * column_j[k];
        sum += block;
      }
      normal(i, j) = normal(j, i) = sum;
    }
  }
  return normal;
}

void ProblemPoints::assign(const Profile& profile) {
  ++generation;
  log_distance.clear();
  finite_log_distance.clear();
  centres.clear();
  for (const float x : profile.distance) {
    log_distance.push_back(std::log(static_cast<double>(x)));
    const bool centre = std::isinf(log_distance.back());
    finite_log_distance.push_back(centre ? 0.0 : log_distance.back());
    if (centre) centres.push_back(log_distance.size() - 1);
  }
  height.assign(profile.height.begin(), profile.height.end());
}

LeastSquares::LeastSquares(const ProblemPoints& points, const Bounds& bounds, int max_iterations,
                           SolverStorage& storage)
    : points_(points),
      bounds_(bounds),
      max_iterations_(max_iterations),
      free_relief_(bounds.lower.relief < bounds.upper.relief),
      free_axmax_(bounds.lower.axmax < bounds.upper.axmax),
      within_box_(free_relief_ || free_axmax_),
      product_depth_(product_depth(points.size())),
      storage_(storage) {}

// The distances are never negative here, so (x/AXMAX)^EXPO is
// exp(EXPO × (ln x − ln AXMAX)) with ln x formed once: one exponential a
// point, or none where the powers of the same EXPO and AXMAX are kept from an
// evaluation before (a step along SCALE alone, a run going on from where
// another ended, a start whose misfit was formed to rank it).
void LeastSquares::powers_at(const Parameters<double>& p, Buffer& powers) const {
  const std::size_t n = points_.size();
  powers.resize(n);
  std::array<KeptPowers, kKeptPowers>& kept = storage_.kept_powers;
  for (const KeptPowers& entry : kept) {
    if (entry.generation == points_.generation && entry.expo == p.expo && entry.axmax == p.axmax) {
      std::copy(entry.values.begin(), entry.values.end(), powers.begin());
      return;
    }
  }
  const Buffer& log_distance = points_.log_distance;
  const double log_axmax = std::log(p.axmax);
  for (std::size_t i = 0; i < n; ++i) {
    // At the centre (ln 0 = −∞) the power is 0.
    powers[i] = std::isinf(log_distance[i]) ? 0.0 : std::exp(p.expo * (log_distance[i] - log_axmax));
  }
  KeptPowers& entry = kept[storage_.next_kept];
  storage_.next_kept = (storage_.next_kept + 1) % kKeptPowers;
  entry.generation = points_.generation;
  entry.expo = p.expo;
  entry.axmax = p.axmax;
  entry.values.assign(powers.begin(), powers.end());
}

// (x/SCALE)^EXPO is the power times (AXMAX/SCALE)^EXPO. The powers are kept
// with 1/(1 + (x/SCALE)^EXPO) for the derivatives, which the solver forms only
// at a point that it takes. The loop over the points has no branch (the
// compiler makes it with vector lanes, each the same bits as alone).
bool LeastSquares::residuals_at(const Parameters<double>& p, Point& point) const {
  const std::size_t n = points_.size();
  powers_at(p, point.power_values);
  point.residual_values.resize(n);
  point.inverse_values.resize(n);
  const double* height = points_.height.data();
  const double* powers = point.power_values.data();
  double* residuals = point.residual_values.data();
  double* inverses = point.inverse_values.data();
  const double ratio_power = std::exp(p.expo * (std::log(p.axmax) - std::log(p.scale)));
  const double inverse_relief = 1.0 / p.relief;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = powers[i];
    const double inverse = 1.0 / (1.0 + a * ratio_power);
    inverses[i] = inverse;
    residuals[i] = height[i] * inverse_relief - (1.0 - a) * inverse;
  }
  return all_finite(point.residual_values);
}

// Each column is multiplied by its factor as it is made: the parameter
// itself for the derivative by its logarithm, 1 for the plain one.
bool LeastSquares::jacobian_at(const Parameters<double>& p, const Parameters<double>& factor, Point& point) const {
  const std::size_t n = points_.size();
  const Buffer& height = points_.height;
  point.jacobian_values.resize(4 * n);
  const double* powers = point.power_values.data();
  const double* inverses = point.inverse_values.data();
  double* relief_column = point.jacobian_values.data();
  double* axmax_column = relief_column + n;
  double* expo_column = axmax_column + n;
  double* scale_column = expo_column + n;
  const double log_axmax = std::log(p.axmax), log_scale = std::log(p.scale);
  const double ratio_power = std::exp(p.expo * (log_axmax - log_scale));
  const double inverse_relief = 1.0 / p.relief;
  const double expo_by_axmax = p.expo / p.axmax, expo_by_scale = p.expo / p.scale;
  // RELIEF's and AXMAX's columns only where they are fitted (a held
  // parameter's column is never read).
  if (free_relief_) {
    for (std::size_t i = 0; i < n; ++i) relief_column[i] = -height[i] * inverse_relief * inverse_relief * factor.relief;
  } else {
    std::fill_n(relief_column, n, 0.0);
  }
  if (free_axmax_) {
    for (std::size_t i = 0; i < n; ++i) axmax_column[i] = -expo_by_axmax * powers[i] * inverses[i] * factor.axmax;
  } else {
    std::fill_n(axmax_column, n, 0.0);
  }
  const auto expo_and_scale = [&](std::size_t i, double log_u, double log_v) {
    const double a = powers[i];
    const double b = a * ratio_power;
    const double inverse = inverses[i];
    const double shape = (1.0 - a) * inverse;
    expo_column[i] = (a * log_u + shape * b * log_v) * inverse * factor.expo;
    scale_column[i] = -shape * expo_by_scale * b * inverse * factor.scale;
  };
  // A loop without a branch over all the points (the compiler makes it with
  // vector lanes, each the same bits as alone), then the centres anew: there
  // (ln 0 = −∞) the log terms are 0 with the powers.
  const double* log_x = points_.finite_log_distance.data();
  for (std::size_t i = 0; i < n; ++i) expo_and_scale(i, log_x[i] - log_axmax, log_x[i] - log_scale);
  for (const std::size_t i : points_.centres) expo_and_scale(i, 0.0, 0.0);
  return all_finite(point.jacobian_values);
}

bool LeastSquares::evaluate(const Parameters<double>& p, Point& point) const {
  return residuals_at(p, point) && jacobian_at(p, {1.0, 1.0, 1.0, 1.0}, point);
}

double LeastSquares::misfit_at(const Parameters<double>& p) const {
  const std::size_t n = points_.size();
  powers_at(p, storage_.misfit_powers);
  storage_.misfit_residuals.resize(n);
  const double* height = points_.height.data();
  const double* powers = storage_.misfit_powers.data();
  double* residuals = storage_.misfit_residuals.data();
  const double ratio_power = std::exp(p.expo * (std::log(p.axmax) - std::log(p.scale)));
  const double relief = p.relief;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = powers[i];
    residuals[i] = height[i] / relief - (1.0 - a) / (1.0 + a * ratio_power);
  }
  // The squares added in order: the same sum as point by point.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += residuals[i] * residuals[i];
  return std::isfinite(sum) ? 1000.0 * sum / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
}

// Levenberg-Marquardt on the logarithms of the parameters (SCALE spans four
// decades; its logarithm is as well scaled as EXPO's), with the bounds kept by
// an active set: a parameter on a bound whose gradient points out of the box
// is held there for the step, and each step is cut back onto the box. A step
// is taken only where it lowers the cost, so a run never ends above its start.
Run LeastSquares::run(const Parameters<double>& start, int limit) {
  const int max_iterations = limit > 0 ? std::min(limit, max_iterations_) : max_iterations_;
  Vector4 lower, upper;
  std::array<bool, kCount> free{};
  for (std::size_t k = 0; k < kCount; ++k) {
    const auto index = static_cast<Eigen::Index>(k);
    lower(index) = std::log(at(bounds_.lower, k));
    upper(index) = std::log(at(bounds_.upper, k));
    free[k] = at(bounds_.lower, k) < at(bounds_.upper, k);
  }
  // A parameter at the end of its range takes the bound itself, not the
  // exponential of its logarithm.
  const auto to_parameters = [&](const Vector4& q) {
    Parameters<double> p = start;
    for (std::size_t k = 0; k < kCount; ++k) {
      const auto index = static_cast<Eigen::Index>(k);
      if (!free[k]) continue;
      at(p, k) = q(index) <= lower(index)   ? at(bounds_.lower, k)
                 : q(index) >= upper(index) ? at(bounds_.upper, k)
                                            : std::exp(q(index));
    }
    return p;
  };
  // A point's residuals and cost; its Jacobian (by the logarithms) only
  // where the point is taken.
  const auto set_residuals = [&](Point& point, const Vector4& q) {
    point.q = q;
    point.p = to_parameters(q);
    if (!residuals_at(point.p, point)) return false;
    point.cost = 0.5 * point.residuals().squaredNorm();
    return std::isfinite(point.cost);
  };
  const auto set_jacobian = [&](Point& point) {
    Parameters<double> by_log{1.0, 1.0, 1.0, 1.0};
    for (std::size_t k = 0; k < kCount; ++k) {
      if (free[k]) at(by_log, k) = at(point.p, k);
    }
    return jacobian_at(point.p, by_log, point);
  };

  Run result{start, 0.0, {}};
  Vector4 q0;
  for (std::size_t k = 0; k < kCount; ++k) q0(static_cast<Eigen::Index>(k)) = std::log(at(start, k));
  Point& here = storage_.here;
  Point& trial = storage_.trial;
  if (!set_residuals(here, q0.cwiseMax(lower).cwiseMin(upper)) || !set_jacobian(here)) {
    result.misfit = std::numeric_limits<double>::quiet_NaN();
    result.summary.stop = "the misfit is not a number at the start";
    return result;
  }
  result.summary.usable = true;
  result.summary.stop = "the iteration limit was reached";
  double damping = -1.0, growth = 2.0;
  int& iterations = result.summary.iterations;
  const auto stop = [&](bool converged, const char* why) {
    result.summary.converged = converged;
    result.summary.stop = why;
  };
  bool new_point = true;
  Vector4 gradient;
  Matrix4 normal;
  std::array<bool, kCount> inner{};
  while (iterations < max_iterations) {
    if (new_point) {
      const Jacobian jacobian = here.jacobian();
      gradient = jacobian.transpose() * here.residuals();
      normal = normal_matrix(jacobian, free, product_depth_);
      bool any = false;
      for (std::size_t k = 0; k < kCount; ++k) {
        const auto i = static_cast<Eigen::Index>(k);
        const bool outward =
            (here.q(i) <= lower(i) && gradient(i) > 0.0) || (here.q(i) >= upper(i) && gradient(i) < 0.0);
        inner[k] = free[k] && !outward;
        const double length = std::sqrt(normal(i, i) * 2.0 * here.cost);
        if (inner[k] && std::abs(gradient(i)) > kGradientTolerance * length) any = true;
      }
      if (!any) {
        stop(true, "converged: the gradient within the box vanishes");
        break;
      }
      if (damping < 0.0) damping = kInitialDamping;
      new_point = false;
    }
    ++iterations;
    // The damped step over the inner parameters; the others stay. With
    // RELIEF or AXMAX free, the least of the damped model within the box.
    const Vector4 step = within_box_
                             ? step_within_box(normal, gradient, free, damping, lower - here.q, upper - here.q)
                             : damped_system(normal, inner, inner, damping).ldlt().solve(right_side(gradient, inner));
    const Vector4 target = (here.q + step).cwiseMax(lower).cwiseMin(upper);
    const Vector4 taken = target - here.q;
    if (!taken.allFinite() || taken.cwiseAbs().maxCoeff() <= kStepTolerance) {
      stop(true, "converged: the step became shorter than 1e-13");
      break;
    }
    if (set_residuals(trial, target) && trial.cost < here.cost && set_jacobian(trial)) {
      storage_.change.resize(points());
      VectorMap change(storage_.change.data(), static_cast<Eigen::Index>(points()));
      change.noalias() = here.jacobian() * taken;
      const double predicted = here.cost - 0.5 * (here.residuals() + change).squaredNorm();
      const double ratio = predicted > 0.0 ? (here.cost - trial.cost) / predicted : 1.0;
      damping *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * ratio - 1.0, 3));
      growth = 2.0;
      const double decrease = (here.cost - trial.cost) / here.cost;
      std::swap(here, trial);
      new_point = true;
      if (decrease < kCostTolerance) {
        stop(true, "converged: a step lowered the misfit by less than 1e-14 of itself");
        break;
      }
      if (here.cost == 0.0) {
        stop(true, "converged: the misfit is zero");
        break;
      }
    } else {
      damping *= growth;
      growth *= 2.0;
      if (damping > kLargestDamping) {
        stop(true, "converged: no step lowers the misfit further");
        break;
      }
    }
  }
  result.params = here.p;
  result.misfit = 2000.0 * here.cost / static_cast<double>(points());
  return result;
}

// σ²(JᵀJ)⁻¹ over the fitted parameters, σ² = Σr²/(n − p), as curve_fit gives
// it: J's singular values below its rank threshold make JᵀJ singular. The
// matrices are made in the solver's storage or are at most 4 × 4 (on the
// stack): no allocation.
void standard_errors(LeastSquares& problem, Refined& refined) {
  using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 4, 4>;
  std::array<std::size_t, kCount> fitted{};
  std::size_t count = 0;
  for (std::size_t k = 0; k < kCount; ++k) {
    if (at(refined.free, k)) fitted[count++] = k;
  }
  const auto n = static_cast<Eigen::Index>(problem.points());
  const auto p = static_cast<Eigen::Index>(count);
  if (n <= p) return;
  SolverStorage& storage = problem.storage();
  Point& point = storage.trial;
  if (!problem.evaluate(refined.params, point)) return;
  const Jacobian all = point.jacobian();
  storage.factors.resize(static_cast<std::size_t>(n * p));
  Eigen::Map<Eigen::MatrixXd, Eigen::Aligned16> jacobian(storage.factors.data(), n, p);
  for (Eigen::Index c = 0; c < p; ++c)
    jacobian.col(c) = all.col(static_cast<Eigen::Index>(fitted[static_cast<std::size_t>(c)]));
  // J = QR, and R has J's singular values and right singular vectors: the
  // SVD of the small R costs less than that of J. The factorisation is
  // Eigen's HouseholderQR's, made in place.
  Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 4, 1> householder(p);
  Eigen::Matrix<double, 1, Eigen::Dynamic, Eigen::RowMajor, 1, 4> temporary(p);
  Eigen::internal::householder_qr_inplace_blocked<decltype(jacobian), decltype(householder)>::run(jacobian, householder,
                                                                                                  48, temporary.data());
  const Small r = jacobian.topRows(p).triangularView<Eigen::Upper>();
  const Eigen::JacobiSVD<Small> svd(r, Eigen::ComputeFullV);
  const auto& s = svd.singularValues();
  const double threshold = std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(n, p)) * s(0);
  if (!(s(0) > 0.0) || (s.array() <= threshold).any()) return;
  const double variance = point.residuals().squaredNorm() / static_cast<double>(n - p);
  const Small v = svd.matrixV();
  const Small covariance = v * s.array().square().inverse().matrix().asDiagonal() * v.transpose() * variance;
  for (std::size_t c = 0; c < count; ++c) {
    const auto index = static_cast<Eigen::Index>(c);
    if (!at(refined.at_limit, fitted[c])) at(refined.standard_error, fitted[c]) = std::sqrt(covariance(index, index));
  }
  const auto place = [&](std::size_t k) { return std::find(fitted.begin(), fitted.begin() + p, k) - fitted.begin(); };
  const auto expo = place(2), scale = place(3);
  if (!refined.at_limit.expo && !refined.at_limit.scale) {
    const double denominator = std::sqrt(covariance(expo, expo) * covariance(scale, scale));
    if (denominator > 0.0) refined.expo_scale_correlation = covariance(expo, scale) / denominator;
  }
}

}  // namespace tarnfit::refine
