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
// midpoint between two floats lies within 2^-36 p of p, every value that near
// rounds to the same float as p, std::pow's result included: that float is the
// model's power. Otherwise, about one power in two thousand within the search's
// range, the caller falls back to the model's own power. The result is the same
// float in every case; only the time differs.
//
// The exponent comes scaled by 256: s = (256 y) log2 x, which is exactly 256
// times the rounded product y log2 x (a factor of two changes no rounding), and
// saves the scaling of each power.
//
// Error bound, for |y| <= kMaxExponent = 16 and |y log2 x| <= 1000:
//  - log2 x from std::log2 of a float base (|log2 x| < 150) is within 1 ulp,
//    2^-52 * 150; times y and rounded, t = y log2 x is within 2^-40.7 where the
//    power is decided (|t| < 128). When log2 x is assembled as log2(distance) -
//    log2(SCALE) + log2(1 + d) (see fast_fit_blocks.h), its error is at most
//    2^-52 * 405, so t is within 2^-39.2.
//  - exp2_near(s) is within 2^-42.5 of 2^t: table entries to 1 ulp, a cubic on
//    |w| <= ln2/512 whose remainder is below w^4/24 < 2^-42.7, and roundings.
//  - 2^(t + e) = 2^t (1 + e ln2 + ...), so p is within 2^-39.4 of x^y, relative:
//    with std::pow's few 2^-53, a margin of 2^3.3 to the tolerance 2^-36.
// The rounding mode must be round to nearest (the run sets it).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarnfit::model::fast {

inline constexpr double kMaxExponent = 16.0;
inline constexpr std::size_t kTableSize = 256;
// The factor of the exponent: the table's size.
inline constexpr double kExponentScale = 256.0;
// The bits of 2^(j/256), less j << 44 (see exp2_near), for j = 0..255.
using Exp2Table = std::array<std::uint64_t, kTableSize>;

const Exp2Table& exp2_table();

// 2^(s/256) for |s| <= 256000, within a relative 2^-42.5.
inline double exp2_near(double s, const Exp2Table& table) {
  // s = n + r with n whole and |r| <= 1/2: 2^(s/256) = 2^(n div 256) 2^((n mod
  // 256)/256) e^w, w = r ln2 / 256. Adding 1.5 * 2^52, whose unit in the last
  // place is 1, rounds s to a whole n and leaves n + 2^51 in the low 52 bits.
  constexpr double kShift = 0x1.8p52;
  constexpr double kLn2Over256 = 0x1.62e42fefa39efp-1 / 256.0;
  const double shifted = s + kShift;
  const double w = (s - (shifted - kShift)) * kLn2Over256;
  // e^w to w^3 (|w| <= ln2/512, remainder below w^4/24 < 2^-42.7), in Estrin's form.
  const double e_w = (1.0 + w) + (w * w) * (0.5 + w * (1.0 / 6.0));
  // The low 8 bits of n pick the entry j = n mod 256. Shifted up by 44, the low
  // 20 bits of n put (n div 256) mod 4096 into the exponent field and j into the
  // place that the table has taken it from: the sum is the bits of
  // 2^(j/256) 2^(n div 256), exactly, for any |n div 256| <= 1000.
  const std::uint64_t n_bits = std::bit_cast<std::uint64_t>(shifted);
  const double two_to_n = std::bit_cast<double>(table[n_bits & 255] + (n_bits << 44));
  return two_to_n * e_w;
}

// Whether |y| is small enough for the error bound.
inline bool exponent_in_bound(float y) { return std::fabs(static_cast<double>(y)) <= kMaxExponent; }

// s = (256 y) log2 x for which 2^(s/256) is decided: 2^(s/256) from 2^-125.5 to 2^127.5.
inline constexpr double kLeastDecidedScaled = -125.5 * kExponentScale;
inline constexpr double kGreatestDecidedScaled = 127.5 * kExponentScale;
// The same range for the power itself: 2^-125.5 and 2^127.5, rounded.
inline constexpr double kLeastDecidedPower = 0x1.6a09e667f3bcdp-126;
inline constexpr double kGreatestDecidedPower = 0x1.6a09e667f3bcdp+127;

// The low 29 bits r of the double p, less the start of the band around the
// midpoint at r = 2^28 where p is not decided, modulo 2^29: p is decided where
// this exceeds kUndecidedBand.
inline constexpr std::uint64_t kLow29 = (std::uint64_t{1} << 29) - 1;
inline constexpr std::uint64_t kUndecidedBandStart = (std::uint64_t{1} << 28) - (std::uint64_t{1} << 17);
inline constexpr std::uint64_t kUndecidedBand = std::uint64_t{1} << 18;

// F(std::pow(x, y)) from s = (256 y) log2 x when that is decided without
// std::pow; not a number when it is not (F itself never gives one), and when s
// is an infinity or not a number. Decided: 2^(s/256) lies well inside the range
// of normal floats, where F is the plain rounding to single precision, and p =
// exp2_near(s) is more than 2^-36 p away from every midpoint between two floats.
// The rounding of a double in that range to single precision depends on its low
// 29 bits r alone, with the midpoints at r = 2^28; and 2^-36 p is less than 2^17
// units of p's last place, so |r - 2^28| > 2^17 suffices.
inline float decided_power(double s, const Exp2Table& table) {
  // p is formed whatever s is (its table index stays within the table), so that
  // the range test is off the path to it.
  const bool in_range = s >= kLeastDecidedScaled && s <= kGreatestDecidedScaled;
  const double p = exp2_near(s, table);
  const bool clear_of_midpoints = ((std::bit_cast<std::uint64_t>(p) - kUndecidedBandStart) & kLow29) > kUndecidedBand;
  return in_range && clear_of_midpoints ? static_cast<float>(p) : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace tarnfit::model::fast
