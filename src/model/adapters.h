// The adapters through which the search methods see the hill fit: the objective
// f over fcn, and the constraint g over the parameter limits of grens.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "model/fcn.h"

namespace tarnfit::model {

inline constexpr int kMaxParams = 31;

// The limits grens of a run: lower and upper limit of each parameter. Written
// only by the run driver, once, before the first evaluation; read by g and
// handed to the random search stage.
struct Grens {
  std::array<double, kMaxParams> lower_limit{};
  std::array<double, kMaxParams> upper_limit{};
};

// Objective adapter f(n, x): widens the point to double precision, calls fcn
// with the run's call mode, sets the mode to 4 and returns the misfit rounded to
// single precision.
class Objective {
 public:
  Objective(Savit& savit, Flag& flag, const FitIo& io = {}) : savit_(savit), flag_(flag), io_(io) {}
  float operator()(std::int32_t n, std::span<const float> x);

 private:
  Savit& savit_;
  Flag& flag_;
  FitIo io_;
  std::array<double, kMaxParams> vector_{};
  double value_ = 0.0;
};

// Constraint adapter g(j, n, x): the smaller of the distances of x(j) to its
// upper and lower limit (the upper one on a tie or when either is not a number);
// satisfied when >= 0. j counts from 1; n is not read.
float g(std::int32_t j, std::int32_t n, std::span<const float> x, const Grens& grens);

// g as a routine argument of the search methods, over a run's limits.
class Constraint {
 public:
  explicit Constraint(const Grens& grens) : grens_(grens) {}
  float operator()(std::int32_t j, std::int32_t n, std::span<const float> x) const { return g(j, n, x, grens_); }

 private:
  const Grens& grens_;
};

}  // namespace tarnfit::model
