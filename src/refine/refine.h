// The least-squares refinement of a fit: from the search's point, the bounded
// minimum of the misfit 1000 × mean((height/RELIEF − s(x))²) in double
// precision, with the standard errors that a least-squares fit gives by default
// (scipy's curve_fit without sigma) and the correlation of EXPO and SCALE.
//
// The search stops when its improvement becomes small, often above the
// minimum, and sometimes in another valley; this looks over the whole box,
// EXPO in [0.1, 10] and SCALE in [AXMAX/100, 100 AXMAX] (the search's own),
// edges and corners included: the misfit on a grid over the box finds its
// basins, and a bounded Levenberg-Marquardt run with analytic derivatives goes
// down from the search's point and from the lowest node of each basin.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/hill.h"
#include "profiles/profile.h"

namespace tarnfit::refine {

using model::at;
using model::Parameters;

// How the 95% intervals of EXPO and SCALE are made: the standard error times
// Student's t quantile with n − p degrees of freedom (n points, p fitted
// parameters), or the profile likelihood: the values whose misfit, minimised
// over the other fitted parameters, stays within the F(1, n − p) 95% bound of
// the minimum (misfit ≤ minimum × (1 + F/(n − p))), clipped to the box.
enum class IntervalMethod { t, profile };

struct Interval {
  double low = 0.0;
  double high = 0.0;
  bool low_at_limit = false;  // clipped to a bound of the box (profile intervals)
  bool high_at_limit = false;
};

struct Options {
  // Also fit RELIEF and AXMAX (each within a factor of kFreeRange of its start
  // value); by default they are held at their start values, as the search holds
  // them. The SCALE box stays the one of the start AXMAX either way.
  bool free_relief = false;
  bool free_axmax = false;
  // Least-squares runs besides the one from the search's point: from the
  // lowest node of each basin of the grid, lowest first, at most this many
  // (0 refines the search's point alone; not below 0). A node within one grid
  // step of the end of a run already made is passed over (it lies in that
  // run's valley).
  int grid_starts = 4;
  // Iterations of one least-squares run at most (at least 1).
  int max_iterations = 200;
  IntervalMethod intervals = IntervalMethod::t;

  // What is wrong with these options, in a sentence; empty when they are fine.
  std::string validate() const;
};

// A free RELIEF or AXMAX stays within [start / kFreeRange, start × kFreeRange].
inline constexpr double kFreeRange = 10.0;

struct Bounds {
  Parameters<double> lower;
  Parameters<double> upper;
};

// How the least-squares run that gave the result ended.
struct SolverSummary {
  bool usable = false;     // it ended on a point where the misfit is a number, never above its start
  bool converged = false;  // it met one of its stopping rules (not the iteration limit)
  std::string_view stop;   // why it stopped (a text of the program's own)
  int iterations = 0;      // steps tried, taken or not
};

struct Refined {
  // False when no refinement could be made (failure says why); the values are
  // then those of the search's point.
  bool ok = false;
  std::string failure;
  Parameters<double> params;
  Parameters<bool> free;      // which parameters were fitted
  Parameters<bool> at_limit;  // a fitted parameter on its bound
  Bounds bounds;
  double misfit = 0.0;         // at params
  double search_misfit = 0.0;  // at the search's point, in double precision
  // Standard errors of the fitted parameters and the correlation of EXPO and
  // SCALE; empty where a parameter is at a limit, where the points do not
  // outnumber the fitted parameters, or where JᵀJ is singular.
  Parameters<std::optional<double>> standard_error;
  std::optional<double> expo_scale_correlation;
  // The 95% intervals of EXPO and SCALE (Options::intervals); t intervals are
  // empty where the standard error is, profile intervals where the points do
  // not outnumber the fitted parameters.
  Parameters<std::optional<Interval>> interval;
  // The root mean square of the residuals in the heights' units,
  // RELIEF × √(misfit/1000).
  double rmse = 0.0;
  std::vector<double> residuals;  // model::relative_residual at params, per point
  int least_squares_runs = 0;     // from the search's point and the grid points not passed over
  SolverSummary solver;           // of the run whose end is the result
};

// Quantiles: Student's t with `degrees` degrees of freedom, and Fisher's F
// with (d1, d2), at `probability` in (0, 1).
double t_quantile(double probability, double degrees);
double f_quantile(double probability, double d1, double d2);

// The misfit 1000 × mean((height/relief − s(x))²) in double precision; not a
// number for an empty profile, for distances and heights of different
// lengths, or where s(x) is not a number.
double misfit(const Profile& profile, const Parameters<double>& params);

// Empties `refined` as a new one would be, its storage kept.
void reset(Refined& refined);

// What refinements made one after another on one thread may share: the
// storage of the grid, the solver and the starts, kept from one profile to the
// next, so that a refinement allocates nothing once the workspace has held a
// profile as long (and the Refined it writes into has held its residuals).
// The results are the same bits as without one. One thread at a time.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  struct Storage;
  Storage& storage() { return *storage_; }

 private:
  std::unique_ptr<Storage> storage_;
};

// Refines the search's point (start.expo, start.scale) on the profile, with
// start.relief and start.axmax the start values of RELIEF and AXMAX (those of
// the profile for tarnfit's own fit). The refined misfit is never above the
// one at the search's point when that point lies in the box.
Refined refine(const Profile& profile, const Parameters<double>& start, const Options& options = {});
// The same into `refined` (every field set anew, its storage kept), with the
// workspace's storage.
void refine(const Profile& profile, const Parameters<double>& start, const Options& options, Workspace& workspace,
            Refined& refined);

}  // namespace tarnfit::refine
