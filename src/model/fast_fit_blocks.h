// The steps of the fast evaluation for one block of points, shared by the
// scalar code (the reference, and the path on every processor) and the vector
// codes, AVX2 and AVX-512 (x86-64 processors that have them). All give the same
// bits, the model's: every power a code decides is the model's power
// (fast_power.h), and the other steps are the same operations in the same
// order, with no fused multiply-add. The AVX2 code takes four points at a time
// and the AVX-512 code eight, with the same operations; both derive the power
// of v from that of u where a block is not short (block_powers_avx2); the
// scalar code forms both from their logarithms.
//
// A block is formed in three steps:
//  1. block_powers: the bases v = distance / SCALE and the powers a = u^EXPO and
//     b = v^EXPO that the fast power decides; the undecided ones are listed.
//  2. block_terms: the shape value and the term (h - s)^2 of each point, into
//     storage with room for the padding.
//  3. The caller sets each listed power with the model's own power and forms
//     that point's term again (point_term). Done last, this touches no value
//     that the vector loads of step 2 read right after a narrower store. The
//     powers of a base 0 are set in the same way (their kept logarithms are
//     stand-ins, so that no pass has to tell them apart).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "model/fast_power.h"

namespace tarnfit::model::blocks {

// Points per block: the work storage of a block stays in the first-level cache.
inline constexpr std::size_t kBlockSize = 256;

// The kept values of a block's points (see FastFit::prepare). The spans hold
// `count` points and then, up to the next multiple of eight, padding points that
// the vector codes form along with them and nothing else uses.
struct Points {
  std::size_t count = 0;
  std::span<const float> x;           // the distance
  std::span<const float> h;           // height / RELIEF
  std::span<const float> u;           // distance / AXMAX
  std::span<const double> log2_x;     // log2 of the distance (see kept_log2 in fast_fit.cpp)
  std::span<const double> inverse_x;  // 1 / distance where log2_x is finite, else 0
  std::span<const double> log2_u;     // log2 u, as log2_x
  // log2(1 + d) for the rounding error d of the quotient u, where the AVX2 code
  // may derive v's power from u's (see log2_quotient); else not a number.
  std::span<const double> log2_rounding_u;
  // The points (their indices in the profile, `first` being the block's first)
  // whose u, or whose distance and so v, is 0 (either sign).
  std::size_t first = 0;
  std::span<const std::uint32_t> zero_u;
  std::span<const std::uint32_t> zero_x;
  // The least and the greatest of the positive finite distances (1 where there
  // is none): when both give a normal v, every point's v is normal or 0 or its
  // logarithm is not a number, and the step need not test each v.
  float least_x = 1.0f;
  float greatest_x = 1.0f;
  std::size_t size() const { return count; }
};

// The number of points with their padding: a multiple of eight, the lanes of
// the AVX-512 code.
inline constexpr std::size_t padded_size(std::size_t count) { return (count + 7) / 8 * 8; }

// What a trial's EXPO and SCALE give every point.
struct Trial {
  double y256 = 0.0;  // 256 EXPO: the fast power's scaled exponent
  float scale = 0.0f;
  double scale_dp = 0.0;
  double log2_scale = 0.0;
  float power_of_zero = 0.0f;  // the model's power of a base 0, where one is kept
  // (AXMAX / SCALE)^EXPO, the factor from u's power to v's in the AVX2 code,
  // and whether it is a normal double well inside the range (else the block is
  // formed by the scalar code).
  double ratio_power = 0.0;
  bool ratio_power_usable = false;
};

// Work storage of one block. An undecided power j < kBlockSize is a[j]; j =
// kBlockSize + i is b[i].
struct Work {
  std::array<float, kBlockSize> a{};
  std::array<float, kBlockSize> b{};
  std::array<float, kBlockSize> v{};
  // EXPO (log2(1 + d_v) - log2(1 + d_u)), or for a short block (256 EXPO) log2 v,
  // in the AVX2 code (see block_powers_avx2).
  std::array<double, kBlockSize> exponent_b{};
  std::array<double, kBlockSize> terms{};
  std::array<std::uint16_t, 2 * kBlockSize> undecided{};
  std::size_t undecided_count = 0;
};

inline constexpr double kLog2e = 0x1.71547652b82fep0;
inline constexpr double kLn2 = 0x1.62e42fefa39efp-1;

// log2(1 + d) to d^2, within 2^-72 for |d| <= 2^-24.
inline double log2_one_plus(double d) { return d * (kLog2e - d * (0.5 * kLog2e)); }

// log2 v = log2 x - log2 SCALE + log2(1 + d), where d = (v SCALE - x) / x is the
// rounding error of the quotient v (|d| <= 2^-24 for a normal v; v SCALE and the
// difference are exact in double precision).
inline double log2_quotient(float v, float x, double log2_x, double inverse_x, const Trial& trial) {
  const double d = (static_cast<double>(v) * trial.scale_dp - static_cast<double>(x)) * inverse_x;
  return (log2_x - trial.log2_scale) + log2_one_plus(d);
}

// Whether the fast power applies to the base v = x / SCALE: v normal (a v of 0
// from a positive x has a finite logarithm from log2_quotient that is not log2
// v), or x = 0, whose power is set afterwards.
inline bool fast_base(float v, float x) {
  return (v >= std::numeric_limits<float>::min() && v <= std::numeric_limits<float>::max()) || x == 0.0f;
}

// Whether every point of the block with a positive finite distance has a normal
// v: v = x / SCALE rises with x.
inline bool every_v_normal(const Points& points, const Trial& trial) {
  const float least_v = points.least_x / trial.scale;
  const float greatest_v = points.greatest_x / trial.scale;
  return least_v >= std::numeric_limits<float>::min() && greatest_v <= std::numeric_limits<float>::max();
}

// The terms of the block before, added to the ordered sum while this block's
// powers are formed: the additions, one dependent on the next, then run in the
// shadow of the powers' work instead of after it. The order of the sum is the
// same.
struct PendingSum {
  std::span<const double> terms;
  std::size_t added = 0;
  double sum = 0.0;
};

// Adds the pending terms before index `end`.
inline void add_pending(PendingSum& pending, std::size_t end) {
  const std::size_t stop = end < pending.terms.size() ? end : pending.terms.size();
  for (std::size_t i = pending.added; i < stop; ++i) pending.sum = pending.sum + pending.terms[i];
  if (stop > pending.added) pending.added = stop;
}

inline void list_undecided(Work& work, std::size_t j) {
  work.undecided[work.undecided_count++] = static_cast<std::uint16_t>(j);
}

// Step 1 for points first..size()-1 of the block, one at a time, adding a
// pending term with each.
inline void block_powers_scalar(const Points& points, const Trial& trial, std::size_t first, Work& work,
                                PendingSum& pending) {
  const fast::Exp2Table& table = fast::exp2_table();
  constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = first; i < points.size(); ++i) {
    const float x = points.x[i];
    const float v = x / trial.scale;
    work.v[i] = v;
    const double log2_v = log2_quotient(v, x, points.log2_x[i], points.inverse_x[i], trial);
    work.a[i] = fast::decided_power(trial.y256 * points.log2_u[i], table);
    work.b[i] = fast_base(v, x) ? fast::decided_power(trial.y256 * log2_v, table) : kNotANumber;
    if (std::isnan(work.a[i])) list_undecided(work, i);
    if (std::isnan(work.b[i])) list_undecided(work, kBlockSize + i);
    add_pending(pending, i + 1);
  }
}

// The shape value of point i of the block, formed in double precision and
// rounded once.
inline float shape_value(const Work& work, std::size_t i) {
  const double a = static_cast<double>(work.a[i]);
  const double b = static_cast<double>(work.b[i]);
  return static_cast<float>((1.0 - a) / (1.0 + b));
}

// The term of point i of the block.
inline double point_term(const Points& points, const Work& work, std::size_t i) {
  const float s = shape_value(work, i);
  const double difference = static_cast<double>(points.h[i]) - static_cast<double>(s);
  return difference * difference;
}

// Step 2 for points first..size()-1 of the block, one at a time.
inline void block_terms_scalar(const Points& points, std::size_t first, const Work& work, std::span<double> terms) {
  for (std::size_t i = first; i < points.size(); ++i) terms[i] = point_term(points, work, i);
}

// Whether this processor runs the AVX2 code.
bool avx2_available();

// The fewest points of a block whose v powers the AVX2 code derives from the u
// powers (measured: docs/performance.md).
inline constexpr std::size_t kLeastPointsToDerive = 16;

// Steps 1 and 2 in AVX2 for the whole block, four points at a time. Return how
// many points they did: all, or 0 where AVX2 is not built in.
std::size_t block_powers_avx2(const Points& points, const Trial& trial, Work& work, PendingSum& pending);
std::size_t block_terms_avx2(const Points& points, const Work& work, std::span<double> terms);

// Whether this processor and system run the AVX-512 code (AVX-512 F, DQ, VL).
bool avx512_available();

// The fewest points of a block that the AVX-512 code forms where it may; a
// shorter block takes the AVX2 code: up to 12 points, two passes of eight
// lanes cost more than three of four (measured: docs/performance.md).
inline constexpr std::size_t kLeastPointsForAvx512 = 13;

// Steps 1 and 2 as the AVX2 code forms them, eight points at a time. Return
// how many points they did: all, or 0 where AVX-512 is not built in.
std::size_t block_powers_avx512(const Points& points, const Trial& trial, Work& work, PendingSum& pending);
std::size_t block_terms_avx512(const Points& points, const Work& work, std::span<double> terms);

}  // namespace tarnfit::model::blocks
