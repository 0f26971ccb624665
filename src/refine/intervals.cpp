#include "refine/intervals.h"

#include <algorithm>
#include <cmath>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>

namespace tarnfit::refine {
namespace {

// The bisection of a profile interval's end stops when the bracket is this
// narrow in the logarithm of the parameter.
constexpr double kEndTolerance = 1e-7;
constexpr int kMostBisections = 60;

int fitted_count(const Refined& refined) {
  int count = 0;
  for (std::size_t k = 0; k < model::kParameterCount; ++k) count += at(refined.free, k) ? 1 : 0;
  return count;
}

// The least misfit over the other fitted parameters with parameter k held at
// `value`, the run started from `from` (k's value replaced); `from` becomes
// the run's end.
double profile_misfit(Workspace::Storage& storage, const Refined& refined, std::size_t k, double value,
                      int max_iterations, Parameters<double>& from) {
  Bounds held = refined.bounds;
  at(held.lower, k) = at(held.upper, k) = value;
  at(from, k) = value;
  for (std::size_t j = 0; j < model::kParameterCount; ++j) {
    at(from, j) = std::clamp(at(from, j), at(held.lower, j), at(held.upper, j));
  }
  LeastSquares problem(storage.points, held, max_iterations, storage.solver);
  const Run run = problem.run(from);
  from = run.params;
  return run.misfit;
}

// One end of parameter k's profile interval, going from the refined value
// towards `bound`: the first value where the profile misfit passes `target`,
// or the bound (at_limit) when it never does.
double profile_end(Workspace::Storage& storage, const Refined& refined, std::size_t k, double bound, double target,
                   int max_iterations, bool& at_limit) {
  const double best = at(refined.params, k);
  at_limit = false;
  if (best == bound) {
    at_limit = true;
    return bound;
  }
  const double span = std::log(bound / best);  // signed, in the logarithm
  // Steps outward: a first guess from the standard error, doubled until the
  // misfit passes the target or the bound is reached.
  const auto& se = at(refined.standard_error, k);
  double step = se ? std::min(std::abs(span), 2.0 * *se / best) : 0.05 * std::abs(span);
  step = std::max(step, 1e-6);
  Parameters<double> from = refined.params;
  double inside = 0.0;  // in ln(value/best), signed like span
  double outside = 0.0;
  for (;;) {
    const double t = std::copysign(std::min(std::abs(inside) + step, std::abs(span)), span);
    const double value = std::abs(t) >= std::abs(span) ? bound : best * std::exp(t);
    const double m = profile_misfit(storage, refined, k, value, max_iterations, from);
    // A misfit that is not a number is past the target: the interval does not
    // reach a value where the fit cannot be judged.
    if (!(m <= target)) {
      outside = t;
      break;
    }
    inside = t;
    if (value == bound) {
      at_limit = true;
      return bound;
    }
    step *= 2.0;
  }
  Parameters<double> start = refined.params;
  for (int i = 0; i < kMostBisections && std::abs(outside - inside) > kEndTolerance; ++i) {
    const double middle = 0.5 * (inside + outside);
    Parameters<double> from_middle = start;
    if (!(profile_misfit(storage, refined, k, best * std::exp(middle), max_iterations, from_middle) <= target)) {
      outside = middle;
    } else {
      inside = middle;
      start = from_middle;
    }
  }
  return best * std::exp(0.5 * (inside + outside));
}

// A quantile for `degrees` degrees of freedom, kept in `known` (a quantile
// costs as much as a refinement's grid; a batch has a few lengths of profile).
template <class Quantile>
double cached_quantile(std::vector<std::pair<int, double>>& known, int degrees, Quantile quantile) {
  for (const auto& [d, q] : known) {
    if (d == degrees) return q;
  }
  const double q = quantile(degrees);
  if (known.size() < kKnownQuantiles) known.emplace_back(degrees, q);
  return q;
}

}  // namespace

double t_quantile(double probability, double degrees) {
  return boost::math::quantile(boost::math::students_t(degrees), probability);
}

double f_quantile(double probability, double d1, double d2) {
  return boost::math::quantile(boost::math::fisher_f(d1, d2), probability);
}

void add_intervals(Workspace::Storage& storage, IntervalMethod method, int max_iterations, Refined& refined) {
  const int degrees = static_cast<int>(storage.points.size()) - fitted_count(refined);
  if (degrees < 1) return;
  if (method == IntervalMethod::t) {
    const double t = cached_quantile(storage.t_quantiles, degrees,
                                     [](int d) { return t_quantile(0.5 + kIntervalProbability / 2.0, d); });
    for (std::size_t k = 0; k < model::kParameterCount; ++k) {
      const auto& se = at(refined.standard_error, k);
      if (se) at(refined.interval, k) = Interval{at(refined.params, k) - t * *se, at(refined.params, k) + t * *se};
    }
    return;
  }
  const double f =
      cached_quantile(storage.f_quantiles, degrees, [](int d) { return f_quantile(kIntervalProbability, 1.0, d); });
  const double target = refined.misfit * (1.0 + f / degrees);
  for (const std::size_t k : {std::size_t{2}, std::size_t{3}}) {
    Interval interval;
    interval.low =
        profile_end(storage, refined, k, at(refined.bounds.lower, k), target, max_iterations, interval.low_at_limit);
    interval.high =
        profile_end(storage, refined, k, at(refined.bounds.upper, k), target, max_iterations, interval.high_at_limit);
    at(refined.interval, k) = interval;
  }
}

}  // namespace tarnfit::refine
