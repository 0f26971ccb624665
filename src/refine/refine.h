// The least-squares refinement of a fit: from the search's point, the bounded
// minimum of the misfit 1000 × mean((height/RELIEF − s(x))²) in double
// precision, with the standard errors that a least-squares fit gives by default
// (scipy's curve_fit without sigma) and the correlation of EXPO and SCALE.
//
// The search stops when its improvement becomes small, often above the
// minimum; this finds the minimum itself over EXPO in [0.1, 10] and SCALE in
// [AXMAX/100, 100 AXMAX] (the search's own box), with Ceres Solver's
// Levenberg-Marquardt method and analytic derivatives, started from the
// search's point and from the best points of a fixed grid over the box.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnfit::refine {

// The parameters in the order of the fit: RELIEF, AXMAX, EXPO, SCALE.
enum Parameter : std::size_t { kRelief = 0, kAxmax = 1, kExpo = 2, kScale = 3 };
inline constexpr std::size_t kParameters = 4;

struct Options {
  // Also fit RELIEF and AXMAX (each within a factor of kFreeRange of its start
  // value); by default they are held at their start values, as the search holds
  // them. The SCALE box stays the one of the start AXMAX either way.
  bool free_relief = false;
  bool free_axmax = false;
  // Least-squares runs besides the one from the search's point: from the best
  // points of the grid (default 2; 0 refines the search's point alone). A grid
  // point within one grid step of the best minimum found so far, or whose
  // misfit is not below that minimum, is passed over.
  int grid_starts = 2;
  // Iterations of one least-squares run at most.
  int max_iterations = 200;
};

// A free RELIEF or AXMAX stays within [start / kFreeRange, start × kFreeRange].
inline constexpr double kFreeRange = 10.0;

struct Bounds {
  std::array<double, kParameters> lower{};
  std::array<double, kParameters> upper{};
};

struct Refined {
  // False when no refinement could be made (failure says why); the values are
  // then those of the search's point.
  bool ok = false;
  std::string failure;
  std::array<double, kParameters> params{};  // RELIEF, AXMAX, EXPO, SCALE
  std::array<bool, kParameters> free{};      // which parameters were fitted
  std::array<bool, kParameters> at_limit{};  // a fitted parameter on its bound
  Bounds bounds;
  double misfit = 0.0;         // at params
  double search_misfit = 0.0;  // at the search's point, in double precision
  // Standard errors of the fitted parameters and the correlation of EXPO and
  // SCALE; empty where a parameter is at a limit, where the points do not
  // outnumber the fitted parameters, or where JᵀJ is singular.
  std::array<std::optional<double>, kParameters> standard_error{};
  std::optional<double> expo_scale_correlation;
  std::vector<double> residuals;  // height/RELIEF − s(x) at params, per point
  int least_squares_runs = 0;     // from the search's point and the grid points not passed over
};

// The misfit 1000 × mean((height/relief − s(x))²) in double precision; not a
// number for an empty profile or where s(x) is not a number.
double misfit(std::span<const float> distance, std::span<const float> height,
              const std::array<double, kParameters>& params);

// Refines the search's result (expo, scale) on the profile with start values
// relief and axmax. The refined misfit is never above the one at the search's
// point when that point lies in the box.
Refined refine(std::span<const float> distance, std::span<const float> height, float relief, float axmax, float expo,
               float scale, const Options& options = {});

}  // namespace tarnfit::refine
