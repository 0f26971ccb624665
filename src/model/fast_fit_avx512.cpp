// The fast evaluation's block steps in AVX-512, eight points at a time: the
// operations of the AVX2 code (fast_fit_avx2.cpp), in its order, on eight lanes,
// with the comparisons giving masks instead of lanes of set bits. Only the
// functions marked with the target attribute use AVX-512, and they run only
// where the processor and the system have it (avx512_available).
#include <bit>
#include <limits>

#include "host/vector_units.h"
#include "model/fast_fit_blocks.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNFIT_HAS_AVX512_CODE 1
#else
#define TARNFIT_HAS_AVX512_CODE 0
#endif

#if TARNFIT_HAS_AVX512_CODE && defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start their results from an undefined value,
// which its flow analysis takes for an uninitialised one once they are inlined;
// unoptimised, its gather passes the mask of all lanes as a signed char.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif

namespace tarnfit::model::blocks {

#if TARNFIT_HAS_AVX512_CODE

bool avx512_available() { return host::has_avx512(); }

namespace {

// fast::exp2_near on eight lanes.
[[gnu::target("avx512f,avx512dq,avx512vl")]] inline __m512d exp2_near8(const __m512d s, const fast::Exp2Table& table) {
  const __m512d shift = _mm512_set1_pd(0x1.8p52);
  const __m512d shifted = _mm512_add_pd(s, shift);
  const __m512d w =
      _mm512_mul_pd(_mm512_sub_pd(s, _mm512_sub_pd(shifted, shift)), _mm512_set1_pd(0x1.62e42fefa39efp-1 / 256.0));
  const __m512d e_w =
      _mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(1.0), w),
                    _mm512_mul_pd(_mm512_mul_pd(w, w),
                                  _mm512_add_pd(_mm512_set1_pd(0.5), _mm512_mul_pd(w, _mm512_set1_pd(1.0 / 6.0)))));
  // A lane whose s is out of range or not a number still has its table index
  // within the table.
  const __m512i n_bits = _mm512_castpd_si512(shifted);
  const __m512i index = _mm512_and_si512(n_bits, _mm512_set1_epi64(255));
  const __m512i entry = _mm512_i64gather_epi64(index, table.data(), sizeof(std::uint64_t));
  const __m512d two_to_n = _mm512_castsi512_pd(_mm512_add_epi64(entry, _mm512_slli_epi64(n_bits, 44)));
  return _mm512_mul_pd(two_to_n, e_w);
}

// The lanes of `value` from `least` to `greatest`; not a number is out of range.
[[gnu::target("avx512f,avx512dq,avx512vl")]] inline __mmask8 in_range8(const __m512d value, const __m512d least,
                                                                       const __m512d greatest) {
  return _mm512_cmp_pd_mask(value, least, _CMP_GE_OQ) & _mm512_cmp_pd_mask(value, greatest, _CMP_LE_OQ);
}

// The lanes of p clear of the midpoints between two floats, as
// fast::decided_power tests them.
[[gnu::target("avx512f,avx512dq,avx512vl")]] inline __mmask8 clear_of_midpoints8(const __m512d p) {
  const __m512i offset =
      _mm512_and_si512(_mm512_sub_epi64(_mm512_castpd_si512(p), _mm512_set1_epi64(fast::kUndecidedBandStart)),
                       _mm512_set1_epi64(fast::kLow29));
  return _mm512_cmpgt_epi64_mask(offset, _mm512_set1_epi64(fast::kUndecidedBand));
}

// Lists the powers from `first` on that are not decided, of the lanes in
// `lanes` (the points, not the padding).
inline void list_undecided8(Work& work, unsigned decided, unsigned lanes, std::size_t first) {
  for (unsigned mask = ~decided & lanes; mask != 0; mask &= mask - 1) {
    list_undecided(work, first + static_cast<unsigned>(std::countr_zero(mask)));
  }
}

// Step 1 for the whole block, as block_powers_avx2_for forms it (the reasoning
// of the error bound is there).
template <bool kTestEachV, bool kDeriveB>
[[gnu::target("avx512f,avx512dq,avx512vl")]] inline void block_powers_avx512_for(const Points& points,
                                                                                 const Trial& trial, Work& work,
                                                                                 PendingSum& pending) {
  const fast::Exp2Table& table = fast::exp2_table();
  const std::size_t count = points.size();
  const __m256 scale = _mm256_set1_ps(trial.scale);
  const __m512d y = _mm512_set1_pd(trial.y256 / fast::kExponentScale);
  const __m512d y256 = _mm512_set1_pd(trial.y256);
  const __m512d scale_dp = _mm512_set1_pd(trial.scale_dp);
  const __m512d log2_scale = _mm512_set1_pd(trial.log2_scale);
  const __m512d ratio_power = _mm512_set1_pd(trial.ratio_power);
  const __m512d log2e = _mm512_set1_pd(kLog2e);
  const __m512d half_log2e = _mm512_set1_pd(0.5 * kLog2e);
  const __m512d ln2 = _mm512_set1_pd(kLn2);
  const __m512d half_square_ln2 = _mm512_set1_pd(0.5 * kLn2 * kLn2);
  const __m512d least_a = _mm512_set1_pd(fast::kLeastDecidedScaled);
  const __m512d greatest_a = _mm512_set1_pd(fast::kGreatestDecidedScaled);
  const __m512d least_b = _mm512_set1_pd(fast::kLeastDecidedPower);
  const __m512d greatest_b = _mm512_set1_pd(fast::kGreatestDecidedPower);
  const __m256 min_normal = _mm256_set1_ps(std::numeric_limits<float>::min());
  const __m256 max_finite = _mm256_set1_ps(std::numeric_limits<float>::max());
  const float* const xs = points.x.data();
  const double* const inverse_xs = points.inverse_x.data();
  const double* const log2_us = points.log2_u.data();
  const double* const log2_rounding_us = points.log2_rounding_u.data();
  const double* const log2_xs = points.log2_x.data();
  float* const vs = work.v.data();
  float* const as = work.a.data();
  float* const bs = work.b.data();
  double* const exponents_b = work.exponent_b.data();
  for (std::size_t i = 0; i < count; i += 8) {
    const __m256 x = _mm256_loadu_ps(xs + i);
    const __m256 v = _mm256_div_ps(x, scale);
    _mm256_storeu_ps(vs + i, v);
    const __m512d d = _mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(_mm512_cvtps_pd(v), scale_dp), _mm512_cvtps_pd(x)),
                                    _mm512_loadu_pd(inverse_xs + i));
    const __m512d log2_rounding_v = _mm512_mul_pd(d, _mm512_sub_pd(log2e, _mm512_mul_pd(d, half_log2e)));
    if constexpr (kDeriveB) {
      _mm512_storeu_pd(exponents_b + i,
                       _mm512_mul_pd(y, _mm512_sub_pd(log2_rounding_v, _mm512_loadu_pd(log2_rounding_us + i))));
    } else {
      const __m512d log2_v = _mm512_add_pd(_mm512_sub_pd(_mm512_loadu_pd(log2_xs + i), log2_scale), log2_rounding_v);
      _mm512_storeu_pd(exponents_b + i, _mm512_mul_pd(y256, log2_v));
    }
  }
  for (std::size_t i = 0; i < count; i += 8) {
    add_pending(pending, i + 8);
    const __m512d s_a = _mm512_mul_pd(y256, _mm512_loadu_pd(log2_us + i));
    const __m512d p_a = exp2_near8(s_a, table);
    const __mmask8 decided_a = in_range8(s_a, least_a, greatest_a) & clear_of_midpoints8(p_a);
    __m512d p_b;
    __mmask8 decided_b;
    if constexpr (kDeriveB) {
      const __m512d c = _mm512_loadu_pd(exponents_b + i);
      const __m512d two_to_c =
          _mm512_add_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(c, _mm512_add_pd(ln2, _mm512_mul_pd(c, half_square_ln2))));
      p_b = _mm512_mul_pd(_mm512_mul_pd(p_a, ratio_power), two_to_c);
      decided_b = in_range8(p_b, least_b, greatest_b) & clear_of_midpoints8(p_b);
    } else {
      const __m512d s_b = _mm512_loadu_pd(exponents_b + i);
      p_b = exp2_near8(s_b, table);
      decided_b = in_range8(s_b, least_a, greatest_a) & clear_of_midpoints8(p_b);
    }
    if constexpr (kTestEachV) {
      // fast_base: v normal, or x = 0.
      const __m256 x = _mm256_loadu_ps(xs + i);
      const __m256 v = _mm256_loadu_ps(vs + i);
      const __mmask8 normal = static_cast<__mmask8>(
          (_mm256_cmp_ps_mask(v, min_normal, _CMP_GE_OQ) & _mm256_cmp_ps_mask(v, max_finite, _CMP_LE_OQ)) |
          _mm256_cmp_ps_mask(x, _mm256_setzero_ps(), _CMP_EQ_OQ));
      decided_b = decided_b & normal;
    }
    _mm256_storeu_ps(as + i, _mm512_cvtpd_ps(p_a));
    _mm256_storeu_ps(bs + i, _mm512_cvtpd_ps(p_b));
    if ((decided_a & decided_b) != 0xFF) {
      const unsigned lanes = count - i >= 8 ? 0xFFu : (1u << (count - i)) - 1u;
      list_undecided8(work, decided_a, lanes, i);
      list_undecided8(work, decided_b, lanes, kBlockSize + i);
    }
  }
}

}  // namespace

[[gnu::target("avx512f,avx512dq,avx512vl")]] std::size_t block_powers_avx512(const Points& points, const Trial& trial,
                                                                             Work& work, PendingSum& pending) {
  const bool test_each_v = !every_v_normal(points, trial);
  const bool derive_b = trial.ratio_power_usable && points.size() >= kLeastPointsToDerive;
  if (derive_b) {
    test_each_v ? block_powers_avx512_for<true, true>(points, trial, work, pending)
                : block_powers_avx512_for<false, true>(points, trial, work, pending);
  } else {
    test_each_v ? block_powers_avx512_for<true, false>(points, trial, work, pending)
                : block_powers_avx512_for<false, false>(points, trial, work, pending);
  }
  return points.size();
}

[[gnu::target("avx512f,avx512dq,avx512vl")]] std::size_t block_terms_avx512(const Points& points, const Work& work,
                                                                            std::span<double> terms) {
  const std::size_t count = points.size();
  const __m512d one = _mm512_set1_pd(1.0);
  for (std::size_t i = 0; i < count; i += 8) {
    const __m512d a = _mm512_cvtps_pd(_mm256_loadu_ps(&work.a[i]));
    const __m512d b = _mm512_cvtps_pd(_mm256_loadu_ps(&work.b[i]));
    const __m256 s = _mm512_cvtpd_ps(_mm512_div_pd(_mm512_sub_pd(one, a), _mm512_add_pd(one, b)));
    const __m512d difference = _mm512_sub_pd(_mm512_cvtps_pd(_mm256_loadu_ps(&points.h[i])), _mm512_cvtps_pd(s));
    _mm512_storeu_pd(&terms[i], _mm512_mul_pd(difference, difference));
  }
  return count;
}

#else

bool avx512_available() { return false; }
std::size_t block_powers_avx512(const Points&, const Trial&, Work&, PendingSum&) { return 0; }
std::size_t block_terms_avx512(const Points&, const Work&, std::span<double>) { return 0; }

#endif

}  // namespace tarnfit::model::blocks
