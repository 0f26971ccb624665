#include "refine/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "refine/grid.h"
#include "refine/intervals.h"
#include "refine/least_squares.h"

namespace tarnfit::refine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMisfitScale = 1000.0;
constexpr double kExpoLower = 0.1;
constexpr double kExpoUpper = 10.0;
constexpr double kScaleRange = 100.0;
// The first steps of a run from a basin of the grid: a basin whose run is then
// still above the best minimum found so far is left.
constexpr int kProbeIterations = 4;

Bounds box(const Parameters<double>& start, const Options& options) {
  Bounds bounds;
  const double r = start.relief, a = start.axmax;
  bounds.lower.relief = options.free_relief ? r / kFreeRange : r;
  bounds.upper.relief = options.free_relief ? r * kFreeRange : r;
  bounds.lower.axmax = options.free_axmax ? a / kFreeRange : a;
  bounds.upper.axmax = options.free_axmax ? a * kFreeRange : a;
  bounds.lower.expo = kExpoLower;
  bounds.upper.expo = kExpoUpper;
  bounds.lower.scale = a / kScaleRange;
  bounds.upper.scale = a * kScaleRange;
  return bounds;
}

Parameters<double> clamp_into(Parameters<double> p, const Bounds& bounds) {
  for (std::size_t k = 0; k < model::kParameterCount; ++k) {
    at(p, k) = std::clamp(at(p, k), at(bounds.lower, k), at(bounds.upper, k));
  }
  return p;
}

std::string precondition_failure(const Profile& profile, const Parameters<double>& start) {
  if (profile.distance.size() != profile.height.size()) {
    return "the profile's distances and heights differ in number (" + std::to_string(profile.distance.size()) +
           " and " + std::to_string(profile.height.size()) + ")";
  }
  if (profile.distance.empty()) return "no points";
  if (!(std::isfinite(start.relief) && start.relief > 0.0)) return "RELIEF is not a positive number";
  if (!(std::isfinite(start.axmax) && start.axmax > 0.0)) return "AXMAX is not a positive number";
  if (!(std::isfinite(start.expo) && std::isfinite(start.scale))) return "the search's EXPO or SCALE is not a number";
  for (const float x : profile.distance) {
    if (x < 0.0f) return "a distance below zero makes the misfit not a number";
  }
  return {};
}

// Whether a basin's node is in the valley of a run already made: next to its
// end on the grid.
bool next_to_any(const Parameters<double>& point, const std::vector<Parameters<double>>& ends, const Grid& grid) {
  return std::any_of(ends.begin(), ends.end(), [&](const Parameters<double>& end) { return grid.next_to(point, end); });
}

}  // namespace

std::string Options::validate() const {
  if (max_iterations < 1) return "max_iterations must be at least 1 (it is " + std::to_string(max_iterations) + ")";
  if (grid_starts < 0) return "grid_starts must not be below 0 (it is " + std::to_string(grid_starts) + ")";
  return {};
}

double misfit(const Profile& profile, const Parameters<double>& params) {
  if (profile.distance.size() != profile.height.size() || profile.distance.empty()) return kNaN;
  double sum = 0.0;
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    const double r = model::relative_residual(profile.distance[i], profile.height[i], params);
    sum += r * r;
  }
  return sum * kMisfitScale / static_cast<double>(profile.distance.size());
}

Refined refine(const Profile& profile, const Parameters<double>& start, const Options& options) {
  Refined refined;
  refined.params = start;
  refined.bounds = box(start, options);
  refined.search_misfit = misfit(profile, start);
  refined.misfit = refined.search_misfit;
  refined.failure = options.validate();
  if (refined.failure.empty()) refined.failure = precondition_failure(profile, start);
  if (!refined.failure.empty()) return refined;
  refined.free = {options.free_relief, options.free_axmax, true, true};

  const LeastSquares problem(profile, refined.bounds, options.max_iterations);
  const Grid grid(profile, refined.bounds);

  // The starts: the search's point, then the lowest node of each basin of
  // the grid, lowest first by the misfit over all the points.
  std::vector<Parameters<double>> starts{clamp_into(start, refined.bounds)};
  {
    std::vector<std::pair<double, Parameters<double>>> nodes;
    for (const Parameters<double>& node : grid.starts()) nodes.emplace_back(problem.misfit_at(node), node);
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& node : nodes) {
      if (std::isfinite(node.first)) starts.push_back(node.second);
    }
  }
  std::optional<Run> best;
  std::vector<Parameters<double>> ends;
  int basin_runs = 0;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    if (s > 0) {
      // A basin's node next to the end of a run made is in its valley.
      if (basin_runs == options.grid_starts) break;
      if (next_to_any(starts[s], ends, grid)) continue;
      ++basin_runs;
    }
    Run run = problem.run(starts[s], s > 0 ? kProbeIterations : 0);
    ++refined.least_squares_runs;
    // A run from a basin goes on only where its first steps have gone below
    // the best minimum so far.
    if (s > 0 && !run.summary.converged && (!best || run.misfit < best->misfit)) {
      const int probe = run.summary.iterations;
      run = problem.run(run.params);
      run.summary.iterations += probe;
    }
    ends.push_back(run.params);
    if (!best || run.misfit < best->misfit || (std::isnan(best->misfit) && !std::isnan(run.misfit))) best = run;
  }
  refined.solver = best->summary;
  if (!std::isfinite(best->misfit)) {
    refined.failure = "the misfit is not a number anywhere the refinement went";
    return refined;
  }
  refined.ok = true;
  refined.params = best->params;
  refined.residuals.resize(profile.distance.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < profile.distance.size(); ++i) {
    refined.residuals[i] = model::relative_residual(profile.distance[i], profile.height[i], refined.params);
    sum += refined.residuals[i] * refined.residuals[i];
  }
  refined.misfit = sum * kMisfitScale / static_cast<double>(profile.distance.size());
  // The solver lowers its own sum of squares; the misfit reported is formed
  // in the model's plain form, which can differ in the last bits: the rule
  // that the result is never above the search's point holds in the latter.
  const double start_misfit = starts.front() == start ? refined.search_misfit : misfit(profile, starts.front());
  if (!(refined.misfit <= start_misfit) && std::isfinite(start_misfit)) {
    refined.params = starts.front();
    refined.misfit = start_misfit;
    for (std::size_t i = 0; i < profile.distance.size(); ++i) {
      refined.residuals[i] = model::relative_residual(profile.distance[i], profile.height[i], refined.params);
    }
  }
  for (std::size_t k = 0; k < model::kParameterCount; ++k) {
    at(refined.at_limit, k) = at(refined.free, k) && (at_bound(at(refined.params, k), at(refined.bounds.lower, k)) ||
                                                      at_bound(at(refined.params, k), at(refined.bounds.upper, k)));
  }
  standard_errors(problem, refined);
  refined.rmse = refined.params.relief * std::sqrt(refined.misfit / kMisfitScale);
  add_intervals(profile, options.intervals, options.max_iterations, refined);
  return refined;
}

}  // namespace tarnfit::refine
