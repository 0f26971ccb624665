// The adapters through which the search methods see the hill fit: the objective
// f over fcn, and the constraint g over the parameter limits in grens.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "model/fcn.h"

namespace tarnfit::model {

inline constexpr int kMaxParams = 31;

// Shared block grens: lower and upper limit of each parameter. Written only by
// the run driver, once, before the first evaluation; read by g and by the random
// search stage.
struct Grens {
  std::array<double, kMaxParams> lower_limit{};
  std::array<double, kMaxParams> upper_limit{};
};
extern Grens grens;
void reset_grens();

// Objective adapter f(n, x): widens the point to double precision, calls fcn with
// the shared call mode flag, sets flag to 4 and returns the misfit rounded to
// single precision.
class Objective {
 public:
  explicit Objective(const FitIo& io = {}) : io_(io) {}
  float operator()(std::int32_t n, std::span<const float> x);

 private:
  FitIo io_;
  std::array<double, kMaxParams> vector_{};
  double value_ = 0.0;
};

// Constraint adapter g(j, n, x): the smaller of the distances of x(j) to its
// upper and lower limit (the upper one on a tie or when either is not a number);
// satisfied when >= 0. j counts from 1; n is not read.
float g(std::int32_t j, std::int32_t n, std::span<const float> x);

}  // namespace tarnfit::model
