// A faster way to the real power of a positive base, with the same result bits.
//
// For a base x > 0 and an exponent y (other than 0 and the whole numbers 1 to 7)
// the hill model's power is F(std::pow(x, y)), where F rounds to single
// precision, with 0 at or below 2^-127 and plus infinity at or above 2^128. The
// two powers per point are the cost of an evaluation. Knowing log2 x (the
// distances do not change during a run), p = 2^(y log2 x) can be formed with a
// table and a few multiplications instead, to within a relative 2^-39 (bound
// below). std::pow is within a few 2^-53 of the exact power. So where p is well
// inside the range of normal floats (F is then the plain rounding) and no
// midpoint between two floats lies within 2^-34 p of p, every value that near
// rounds to the same float as p, std::pow's result included: that float is the
// model's power. Otherwise, about two powers in a thousand within the search's
// range, the caller falls back to the model's own power. The result is the same
// float in every case; only the time differs.
//
// Error bound, for |y| <= kMaxExponent = 16:
//  - log2 x from std::log2 of a float base (|log2 x| < 150) is within 1 ulp,
//    2^-52 * 150; times y and rounded, t = y log2 x is within 2^-40.7. When
//    log2 x is assembled as log2(distance) - log2(SCALE) + log2(1 + d) (see
//    fast_fit.cpp), its error is at most 2^-52 * 405, so t is within 2^-39.2.
//  - exp2_near(t) is within 2^-42.5 of 2^t: table entries to 1 ulp, a cubic on
//    |w| <= ln2/512 whose remainder is below w^4/24 < 2^-42.7, and roundings.
//  - 2^(t + e) = 2^t (1 + e ln2 + ...), so p is within 2^-39.4 of x^y, relative:
//    a margin of 2^5 to the tolerance 2^-34.
// The rounding mode must be round to nearest (the run sets it).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace tarnfit::model::fast {

inline constexpr double kMaxExponent = 16.0;
inline constexpr std::size_t kTableSize = 256;
using Exp2Table = std::array<double, kTableSize>;

// 2^(j/256) for j = 0..255.
const Exp2Table& exp2_table();

// 2^t for |t| <= 1000, within a relative 2^-42.5.
inline double exp2_near(double t, const Exp2Table& table) {
  // t * 256 = n + r with n whole and |r| <= 1/2: 2^t = 2^(n div 256) 2^((n mod 256)/256) e^w, w = r ln2 / 256.
  // Adding 1.5 * 2^52, whose unit in the last place is 1, rounds t * 256 to a
  // whole n and leaves n in the low bits.
  constexpr double kShift = 0x1.8p52;
  constexpr double kLn2Over256 = 0x1.62e42fefa39efp-1 / 256.0;
  const double scaled = t * 256.0;
  const double shifted = scaled + kShift;
  const double w = (scaled - (shifted - kShift)) * kLn2Over256;
  // e^w to w^3 (|w| <= ln2/512, remainder below w^4/24 < 2^-42.7), in Estrin's form.
  const double e_w = (1.0 + w) + (w * w) * (0.5 + w * (1.0 / 6.0));
  // n + 1023 * 256 >= 0 gives n mod 256 and the biased exponent 1023 + n div 256.
  const std::uint64_t biased_n =
      std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(kShift) + 1023 * 256;
  return table[biased_n & 255] * e_w * std::bit_cast<double>((biased_n >> 8) << 52);
}

// Whether |y| is small enough for the error bound.
inline bool exponent_in_bound(float y) { return std::fabs(static_cast<double>(y)) <= kMaxExponent; }

// F(std::pow(x, y)) from t = y * log2 x when that is decided without std::pow;
// not a number when it is not (F itself never gives one), and when t is not a
// number. A base 0, given as log2 x = minus infinity, makes t an infinity for
// every y other than 0: 0 to a positive power is 0 and to a negative one plus
// infinity, exactly, as the model's power gives them. Otherwise decided: 2^t
// lies well inside the range of normal floats, where F is
// the plain rounding to single precision, and p = exp2_near(t) is more than
// 2^-34 p away from every midpoint between two floats. The rounding of a double
// in that range to single precision depends on its low 29 bits r alone, with
// the midpoints at r = 2^28; and 2^-34 p is less than 2^19 units of p's last
// place, so |r - 2^28| > 2^19 suffices.
inline float decided_power(double t, const Exp2Table& table) {
  constexpr std::uint64_t kLow29 = (std::uint64_t{1} << 29) - 1;
  constexpr std::uint64_t kMidpoint = std::uint64_t{1} << 28;
  constexpr std::uint64_t kMargin = std::uint64_t{1} << 19;
  const bool in_range = t >= -125.5 && t <= 127.5;
  const double p = exp2_near(in_range ? t : 0.0, table);
  const std::uint64_t r = std::bit_cast<std::uint64_t>(p) & kLow29;
  const bool clear_of_midpoints = r - (kMidpoint - kMargin) > 2 * kMargin;  // unsigned: below wraps around
  if (in_range) return clear_of_midpoints ? static_cast<float>(p) : std::numeric_limits<float>::quiet_NaN();
  if (std::isinf(t)) return t < 0.0 ? 0.0f : std::numeric_limits<float>::infinity();
  return std::numeric_limits<float>::quiet_NaN();
}

// decided_power for t = y * log2_base[j] into power[j], for every j. Returns the
// number of powers left undecided.
std::size_t decided_powers(double y, std::span<const double> log2_base, std::span<float> power);

}  // namespace tarnfit::model::fast
