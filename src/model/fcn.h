// The hill shape model, the profile store and the misfit routine fcn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/files.h"

namespace tarnfit::model {

inline constexpr double kBestMisfitStart = 1000000.0;

// Shared block savit: the profile points, the pass count and the best misfit.
// Owned by fcn; the store grows while the points are read and is not touched
// again until the next profile is read, so no evaluation allocates.
struct Savit {
  std::int32_t npass = 0;
  std::int32_t npoints = 0;
  double best_misfit = 0.0;
  std::vector<float> distance;
  std::vector<float> height;
};
extern Savit savit;
void reset_savit();

// Shared word flag: the call mode that the driver and the objective adapter
// pass to fcn. 1 before the driver's first call, 4 afterwards.
struct Flag {
  std::int32_t mode = 1;
};
extern Flag flag;
void reset_flag();

// Call modes of fcn.
inline constexpr std::int32_t kModeFirstCall = 1;
inline constexpr std::int32_t kModeReport = 3;
inline constexpr std::int32_t kModeEvaluate = 4;

// The files that fcn reads and writes in the modes that need them; a plain
// evaluation touches none.
struct FitIo {
  io::InputFile* input = nullptr;
  io::RecordWriter* listing = nullptr;
  io::RecordWriter* console = nullptr;
};

// Misfit of params(1..4) = RELIEF, AXMAX, EXPO, SCALE in call mode `mode`:
//  1    read the points, evaluate, fit table and best minimum lines on the console;
//  3    evaluate, fit table on the listing and the console, best minimum lines;
//  2, 4 evaluate only; any other value reads the points and evaluates silently.
// n_params is not read: fcn always uses four parameters.
void fcn(std::int32_t n_params, double& misfit, std::span<const double> params, std::int32_t mode,
         const FitIo& io);

// x to the power y with the rounding and special cases of the hill model.
float real_power(float x, float y);

// The power with y fixed: the case analysis on y is made once per evaluation
// instead of once per point.
class PowerOf {
 public:
  explicit PowerOf(float y);
  float operator()(float x) const;
  // Whether the power of a base > 0 is std::pow's, rounded (y not 0 and not a
  // whole number from 1 to 7).
  bool uses_pow_for_positive_bases() const { return !zero_ && whole_ == 0; }

 private:
  float y_;
  int whole_ = 0;  // 1..7 for a small whole exponent, 0 otherwise
  bool zero_ = false;
  bool is_whole_ = false;
};

}  // namespace tarnfit::model
