#include "refine/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "refine/grid.h"
#include "refine/intervals.h"
#include "refine/least_squares.h"
#include "refine/workspace.h"

namespace tarnfit::refine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMisfitScale = 1000.0;
constexpr double kExpoLower = 0.1;
constexpr double kExpoUpper = 10.0;
constexpr double kScaleRange = 100.0;
// The first steps of a run from a basin of the grid: a basin whose run is then
// still above the best minimum found so far is left.
constexpr int kProbeIterations = 6;
// Probes from the grid's basins at most, with RELIEF or AXMAX free.
constexpr int kMostProbes = 12;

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

// The grid's starts in `ranked`, lowest first by their misfit over all the
// points, those whose misfit is a number, each after the ones before it of
// the same misfit (a stable insertion sort: a few dozen at most, and nothing
// to allocate).
void rank_starts(const std::vector<Parameters<double>>& grid_starts, const LeastSquares& problem,
                 std::vector<std::pair<double, Parameters<double>>>& ranked) {
  ranked.clear();
  for (const Parameters<double>& node : grid_starts) {
    const double m = problem.misfit_at(node);
    if (!std::isfinite(m)) continue;
    const auto place = std::upper_bound(ranked.begin(), ranked.end(), m,
                                        [](double value, const auto& entry) { return value < entry.first; });
    ranked.insert(place, {m, node});
  }
}

// Whether a basin's node is in the valley of a run already made: next to its
// end on the grid.
bool next_to_any(const Parameters<double>& point, const std::vector<Parameters<double>>& ends, const Grid& grid) {
  return std::any_of(ends.begin(), ends.end(), [&](const Parameters<double>& end) { return grid.next_to(point, end); });
}

// The lowest end of the least-squares runs of `problem`: from each of the
// `leading` first starts (in storage.starts) to its end, then from the lowest
// node of each basin of the grid, lowest first by the misfit over all the
// points, at most options.grid_starts of them, each not next to the end of a
// run made; a run from a basin goes on from its first steps only where they
// have gone below the lowest end so far. `runs` counts the runs made.
std::optional<Run> lowest_end(const Profile& profile, LeastSquares& problem, std::size_t leading,
                              const Options& options, Workspace::Storage& storage, int& runs) {
  const Grid grid(profile, problem.bounds(), storage.grid);
  std::vector<Parameters<double>>& starts = storage.starts;
  // At most one start a node: storage that the next profile of as many
  // points needs no more of, whatever its basins.
  const std::size_t nodes = storage.grid.nodes.size();
  storage.grid_starts.reserve(nodes);
  storage.ranked.reserve(nodes);
  starts.reserve(leading + nodes);
  storage.ends.reserve(leading + nodes);
  storage.grid_starts.clear();
  grid.starts(storage.grid_starts);
  rank_starts(storage.grid_starts, problem, storage.ranked);
  for (const auto& node : storage.ranked) starts.push_back(node.second);
  std::optional<Run> best;
  std::vector<Parameters<double>>& ends = storage.ends;
  ends.clear();
  // With RELIEF or AXMAX free, a basin whose first steps end next to the end
  // of a run made, no lower than the best, found no new valley and does not
  // count among options.grid_starts, up to kMostProbes probes in all: the
  // grid's layers of AXMAX show one valley as a basin in several of them.
  const Bounds& bounds = problem.bounds();
  const bool free = bounds.lower.relief < bounds.upper.relief || bounds.lower.axmax < bounds.upper.axmax;
  int basin_runs = 0, probes = 0;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const bool basin = s >= leading;
    if (basin) {
      // A basin's node next to the end of a run made is in its valley.
      if (basin_runs == options.grid_starts || (free && probes == kMostProbes)) break;
      if (next_to_any(starts[s], ends, grid)) continue;
      ++basin_runs;
      ++probes;
    }
    Run run = problem.run(starts[s], basin ? kProbeIterations : 0);
    ++runs;
    if (basin && free && !(best && run.misfit < best->misfit) && next_to_any(run.params, ends, grid)) --basin_runs;
    if (basin && !run.summary.converged && (!best || run.misfit < best->misfit)) {
      const int probe = run.summary.iterations;
      run = problem.run(run.params);
      run.summary.iterations += probe;
    }
    ends.push_back(run.params);
    if (!best || run.misfit < best->misfit || (std::isnan(best->misfit) && !std::isnan(run.misfit))) best = run;
  }
  return best;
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

Workspace::Workspace() : storage_(std::make_unique<Storage>()) {
  storage_->t_quantiles.reserve(kKnownQuantiles);
  storage_->f_quantiles.reserve(kKnownQuantiles);
}
Workspace::~Workspace() = default;

void reset(Refined& refined) {
  std::vector<double> residuals = std::move(refined.residuals);
  std::string failure = std::move(refined.failure);
  refined = {};
  residuals.clear();
  failure.clear();
  refined.residuals = std::move(residuals);
  refined.failure = std::move(failure);
}

Refined refine(const Profile& profile, const Parameters<double>& start, const Options& options) {
  Workspace workspace;
  Refined refined;
  refine(profile, start, options, workspace, refined);
  return refined;
}

void refine(const Profile& profile, const Parameters<double>& start, const Options& options, Workspace& workspace,
            Refined& refined) {
  reset(refined);
  refined.params = start;
  refined.bounds = box(start, options);
  refined.search_misfit = misfit(profile, start);
  refined.misfit = refined.search_misfit;
  refined.failure = options.validate();
  if (refined.failure.empty()) refined.failure = precondition_failure(profile, start);
  if (!refined.failure.empty()) return;
  refined.free = {options.free_relief, options.free_axmax, true, true};

  Workspace::Storage& storage = workspace.storage();
  storage.points.assign(profile);
  // With RELIEF or AXMAX free, the refinement goes in stages, one more
  // parameter free in each: both held, then with both free RELIEF alone, then
  // all that are free. Each stage starts from the search's point and the end
  // of the stage before, so that a fit with more parameters free ends no
  // higher than one with fewer; and each stage's grid shows valleys that the
  // next one's may not: the free grid's layers of AXMAX lie a factor of 3.2
  // apart, too far for a valley at a high EXPO, narrow in ln AXMAX as in
  // ln SCALE.
  std::vector<Parameters<double>>& starts = storage.starts;
  std::optional<Run> best;
  const auto stage = [&](LeastSquares& problem) {
    starts.assign(1, clamp_into(start, problem.bounds()));
    if (best && std::isfinite(best->misfit) && !(best->params == starts.front())) starts.push_back(best->params);
    best = lowest_end(profile, problem, starts.size(), options, storage, refined.least_squares_runs);
  };
  const auto stage_with = [&](bool free_relief, bool free_axmax) {
    Options fewer = options;
    fewer.free_relief = free_relief;
    fewer.free_axmax = free_axmax;
    LeastSquares problem(storage.points, box(start, fewer), options.max_iterations, storage.solver);
    stage(problem);
  };
  if (options.free_relief || options.free_axmax) stage_with(false, false);
  if (options.free_relief && options.free_axmax) stage_with(true, false);
  LeastSquares problem(storage.points, refined.bounds, options.max_iterations, storage.solver);
  stage(problem);
  refined.solver = best->summary;
  if (!std::isfinite(best->misfit)) {
    refined.failure = "the misfit is not a number anywhere the refinement went";
    return;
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
  add_intervals(storage, options.intervals, options.max_iterations, refined);
}

}  // namespace tarnfit::refine
