// The fast evaluation's block steps in AVX2, four points at a time. Only the
// functions marked with the target attribute use AVX2, and they run only where
// the processor has it (avx2_available), so the program runs on every x86-64
// processor. The operations are those of the scalar steps, in their order, on
// four lanes (the same IEEE roundings, no fused multiply-add), except for the
// power of v, derived from the power of u (block_powers_avx2_for), which decides
// the same floats.
#include <bit>
#include <limits>

#include "host/vector_units.h"
#include "model/fast_fit_blocks.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNFIT_HAS_AVX2_CODE 1
#else
#define TARNFIT_HAS_AVX2_CODE 0
#endif

namespace tarnfit::model::blocks {

#if TARNFIT_HAS_AVX2_CODE

bool avx2_available() { return host::has_avx2(); }

namespace {

// fast::exp2_near on four lanes.
[[gnu::target("avx2")]] inline __m256d exp2_near4(const __m256d s, const fast::Exp2Table& table) {
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  const __m256d shifted = _mm256_add_pd(s, shift);
  const __m256d w =
      _mm256_mul_pd(_mm256_sub_pd(s, _mm256_sub_pd(shifted, shift)), _mm256_set1_pd(0x1.62e42fefa39efp-1 / 256.0));
  const __m256d e_w =
      _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(1.0), w),
                    _mm256_mul_pd(_mm256_mul_pd(w, w),
                                  _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 6.0)))));
  // A lane whose s is out of range or not a number still has its table index
  // within the table.
  const __m256i n_bits = _mm256_castpd_si256(shifted);
  const __m256i index = _mm256_and_si256(n_bits, _mm256_set1_epi64x(255));
  const __m256i entry =
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(table.data()), index, sizeof(std::uint64_t));
  const __m256d two_to_n = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(n_bits, 44)));
  return _mm256_mul_pd(two_to_n, e_w);
}

// The lanes of `value` from `least` to `greatest` (all bits set); not a number
// is out of range.
[[gnu::target("avx2")]] inline __m256d in_range4(const __m256d value, const __m256d least, const __m256d greatest) {
  return _mm256_and_pd(_mm256_cmp_pd(value, least, _CMP_GE_OQ), _mm256_cmp_pd(value, greatest, _CMP_LE_OQ));
}

// The lanes of p clear of the midpoints between two floats (all bits set), as
// fast::decided_power tests them.
[[gnu::target("avx2")]] inline __m256d clear_of_midpoints4(const __m256d p) {
  const __m256i offset =
      _mm256_and_si256(_mm256_sub_epi64(_mm256_castpd_si256(p), _mm256_set1_epi64x(fast::kUndecidedBandStart)),
                       _mm256_set1_epi64x(fast::kLow29));
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(offset, _mm256_set1_epi64x(fast::kUndecidedBand)));
}

// Lists the lanes of four powers from `first` on that are not decided, of the
// lanes in `lanes` (the points, not the padding).
[[gnu::target("avx2")]] inline void list_undecided4(Work& work, __m256d decided, unsigned lanes, std::size_t first) {
  for (unsigned mask = ~static_cast<unsigned>(_mm256_movemask_pd(decided)) & lanes; mask != 0; mask &= mask - 1) {
    list_undecided(work, first + static_cast<unsigned>(std::countr_zero(mask)));
  }
}

// Step 1 for the whole block; with kTestEachV, each v is tested for being
// normal, else the block is known to need no test (every_v_normal).
//
// The power a = u^EXPO is fast::decided_power's. The power b = v^EXPO is
// derived from a's approximation p_a: with the rounding errors d_u and d_v of
// the quotients u = x / AXMAX and v = x / SCALE,
//   v^EXPO = u^EXPO (AXMAX / SCALE)^EXPO 2^c,  c = EXPO (log2(1 + d_v) - log2(1 + d_u)),
// and |c| < 2^-18.4, so 2^c = 1 + c ln2 + (c ln2)^2 / 2 within 2^-59. Where
// log2_rounding_u is kept, |log2 u| <= 62.5: log2 u is within 2^-47, EXPO log2
// u within 2^-43 + 2^-44 (its rounding, |EXPO log2 u| <= 1000), and p_a within
// 2^-41.7 of u^EXPO. With ratio_power within 2^-39.7 (FastFit::trial_for) and a
// few roundings of 2^-53, p_b = p_a ratio_power 2^c is within 2^-39.3 of
// v^EXPO, relative: inside the tolerance 2^-36 of fast_power.h. So b
// is decided where p_b is in the range of fast::decided_power and clear of the
// midpoints, as a is.
//
// A block of few points, whose passes are short, waits on the longest chain of
// dependent operations rather than on the number of operations: with
// kDeriveB false, b is fast::decided_power of EXPO log2 v (log2_quotient) as a
// is, its chain beside a's instead of after it.
template <bool kTestEachV, bool kDeriveB>
[[gnu::target("avx2")]] inline void block_powers_avx2_for(const Points& points, const Trial& trial, Work& work,
                                                          PendingSum& pending) {
  const fast::Exp2Table& table = fast::exp2_table();
  const std::size_t count = points.size();
  const __m128 scale = _mm_set1_ps(trial.scale);
  const __m256d y = _mm256_set1_pd(trial.y256 / fast::kExponentScale);
  const __m256d y256 = _mm256_set1_pd(trial.y256);
  const __m256d scale_dp = _mm256_set1_pd(trial.scale_dp);
  const __m256d log2_scale = _mm256_set1_pd(trial.log2_scale);
  const __m256d ratio_power = _mm256_set1_pd(trial.ratio_power);
  const __m256d log2e = _mm256_set1_pd(kLog2e);
  const __m256d half_log2e = _mm256_set1_pd(0.5 * kLog2e);
  const __m256d ln2 = _mm256_set1_pd(kLn2);
  const __m256d half_square_ln2 = _mm256_set1_pd(0.5 * kLn2 * kLn2);
  const __m256d least_a = _mm256_set1_pd(fast::kLeastDecidedScaled);
  const __m256d greatest_a = _mm256_set1_pd(fast::kGreatestDecidedScaled);
  const __m256d least_b = _mm256_set1_pd(fast::kLeastDecidedPower);
  const __m256d greatest_b = _mm256_set1_pd(fast::kGreatestDecidedPower);
  const __m128 min_normal = _mm_set1_ps(std::numeric_limits<float>::min());
  const __m128 max_finite = _mm_set1_ps(std::numeric_limits<float>::max());
  // Held in registers: the compiler cannot tell that the stores into `work` leave
  // the spans alone, and would load their addresses again at every pass.
  const float* const xs = points.x.data();
  const double* const inverse_xs = points.inverse_x.data();
  const double* const log2_us = points.log2_u.data();
  const double* const log2_rounding_us = points.log2_rounding_u.data();
  const double* const log2_xs = points.log2_x.data();
  float* const vs = work.v.data();
  float* const as = work.a.data();
  float* const bs = work.b.data();
  double* const exponents_b = work.exponent_b.data();
  // First the bases v and what v's powers need, then the powers: two short chains of
  // dependent operations a pass instead of one long one, so that more passes
  // overlap in the processor.
  for (std::size_t i = 0; i < count; i += 4) {
    const __m128 x = _mm_loadu_ps(xs + i);
    const __m128 v = _mm_div_ps(x, scale);
    _mm_storeu_ps(vs + i, v);
    const __m256d d = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(v), scale_dp), _mm256_cvtps_pd(x)),
                                    _mm256_loadu_pd(inverse_xs + i));
    const __m256d log2_rounding_v = _mm256_mul_pd(d, _mm256_sub_pd(log2e, _mm256_mul_pd(d, half_log2e)));
    if constexpr (kDeriveB) {
      _mm256_storeu_pd(exponents_b + i,
                       _mm256_mul_pd(y, _mm256_sub_pd(log2_rounding_v, _mm256_loadu_pd(log2_rounding_us + i))));
    } else {
      // s_b = (256 EXPO) log2 v, log2 v as log2_quotient forms it.
      const __m256d log2_v = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(log2_xs + i), log2_scale), log2_rounding_v);
      _mm256_storeu_pd(exponents_b + i, _mm256_mul_pd(y256, log2_v));
    }
  }
  for (std::size_t i = 0; i < count; i += 4) {
    add_pending(pending, i + 4);
    const __m256d s_a = _mm256_mul_pd(y256, _mm256_loadu_pd(log2_us + i));
    const __m256d p_a = exp2_near4(s_a, table);
    const __m256d decided_a = _mm256_and_pd(in_range4(s_a, least_a, greatest_a), clear_of_midpoints4(p_a));
    __m256d p_b;
    __m256d decided_b;
    if constexpr (kDeriveB) {
      const __m256d c = _mm256_loadu_pd(exponents_b + i);
      const __m256d two_to_c =
          _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(c, _mm256_add_pd(ln2, _mm256_mul_pd(c, half_square_ln2))));
      p_b = _mm256_mul_pd(_mm256_mul_pd(p_a, ratio_power), two_to_c);
      decided_b = _mm256_and_pd(in_range4(p_b, least_b, greatest_b), clear_of_midpoints4(p_b));
    } else {
      const __m256d s_b = _mm256_loadu_pd(exponents_b + i);
      p_b = exp2_near4(s_b, table);
      decided_b = _mm256_and_pd(in_range4(s_b, least_a, greatest_a), clear_of_midpoints4(p_b));
    }
    if constexpr (kTestEachV) {
      // fast_base: v normal, or x = 0.
      const __m128 x = _mm_loadu_ps(xs + i);
      const __m128 v = _mm_loadu_ps(vs + i);
      const __m128 normal = _mm_or_ps(_mm_and_ps(_mm_cmpge_ps(v, min_normal), _mm_cmple_ps(v, max_finite)),
                                      _mm_cmpeq_ps(x, _mm_setzero_ps()));
      decided_b = _mm256_and_pd(decided_b, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(normal))));
    }
    _mm_storeu_ps(as + i, _mm256_cvtpd_ps(p_a));
    _mm_storeu_ps(bs + i, _mm256_cvtpd_ps(p_b));
    if (_mm256_movemask_pd(_mm256_and_pd(decided_a, decided_b)) != 0xF) {
      const unsigned lanes = count - i >= 4 ? 0xFu : (1u << (count - i)) - 1u;
      list_undecided4(work, decided_a, lanes, i);
      list_undecided4(work, decided_b, lanes, kBlockSize + i);
    }
  }
}

}  // namespace

[[gnu::target("avx2")]] std::size_t block_powers_avx2(const Points& points, const Trial& trial, Work& work,
                                                      PendingSum& pending) {
  const bool test_each_v = !every_v_normal(points, trial);
  const bool derive_b = trial.ratio_power_usable && points.size() >= kLeastPointsToDerive;
  if (derive_b) {
    test_each_v ? block_powers_avx2_for<true, true>(points, trial, work, pending)
                : block_powers_avx2_for<false, true>(points, trial, work, pending);
  } else {
    test_each_v ? block_powers_avx2_for<true, false>(points, trial, work, pending)
                : block_powers_avx2_for<false, false>(points, trial, work, pending);
  }
  return points.size();
}

[[gnu::target("avx2")]] std::size_t block_terms_avx2(const Points& points, const Work& work, std::span<double> terms) {
  const std::size_t count = points.size();
  const __m256d one = _mm256_set1_pd(1.0);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(&work.a[i]));
    const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(&work.b[i]));
    const __m128 s = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(one, a), _mm256_add_pd(one, b)));
    const __m256d difference = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(&points.h[i])), _mm256_cvtps_pd(s));
    _mm256_storeu_pd(&terms[i], _mm256_mul_pd(difference, difference));
  }
  return count;
}

#else

bool avx2_available() { return false; }
std::size_t block_powers_avx2(const Points&, const Trial&, Work&, PendingSum&) { return 0; }
std::size_t block_terms_avx2(const Points&, const Work&, std::span<double>) { return 0; }

#endif

}  // namespace tarnfit::model::blocks
