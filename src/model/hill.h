// The hill model in double precision: its four parameters by name, the shape
// s(x) and the two residuals of a point. The search evaluates the same shape
// in its own single-precision steps (model/fcn.h); the refinement, the
// pictures and the Python module use these.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace tarnfit::model {

// The four parameters (or anything held for each of them: bounds, flags,
// standard errors), named; `Real` is double for the refinement.
template <typename T>
struct Parameters {
  T relief{};
  T axmax{};
  T expo{};
  T scale{};

  friend bool operator==(const Parameters&, const Parameters&) = default;
};

// The same parameters held in another type: the search's single-precision
// values as doubles, for the refinement and the pictures.
template <typename To, typename From>
constexpr Parameters<To> converted(const Parameters<From>& p) {
  return {static_cast<To>(p.relief), static_cast<To>(p.axmax), static_cast<To>(p.expo), static_cast<To>(p.scale)};
}

// The parameters by their place in the parameter table (0 RELIEF, 1 AXMAX,
// 2 EXPO, 3 SCALE), for code that treats the four alike.
inline constexpr std::size_t kParameterCount = 4;

template <typename T>
constexpr T& at(Parameters<T>& p, std::size_t k) {
  switch (k) {
    case 0: return p.relief;
    case 1: return p.axmax;
    case 2: return p.expo;
    default: return p.scale;
  }
}

template <typename T>
constexpr const T& at(const Parameters<T>& p, std::size_t k) {
  switch (k) {
    case 0: return p.relief;
    case 1: return p.axmax;
    case 2: return p.expo;
    default: return p.scale;
  }
}

// s(x) = (1 − (x/AXMAX)^EXPO) / (1 + (x/SCALE)^EXPO): 1 at the centre, 0 at
// AXMAX.
inline double hill_shape(double x, double axmax, double expo, double scale) {
  return (1.0 - std::pow(x / axmax, expo)) / (1.0 + std::pow(x / scale, expo));
}

inline double hill_shape(double x, const Parameters<double>& p) { return hill_shape(x, p.axmax, p.expo, p.scale); }

// The residual that the misfit and the refinement use, relative to RELIEF:
// height/RELIEF − s(x). The misfit is 1000 × the mean of its squares.
inline double relative_residual(double x, double height, const Parameters<double>& p) {
  return height / p.relief - hill_shape(x, p);
}

// The residual in the heights' own units (metres for an elevation model):
// height − RELIEF × s(x).
inline double height_residual(double x, double height, const Parameters<double>& p) {
  return height - p.relief * hill_shape(x, p);
}

}  // namespace tarnfit::model
