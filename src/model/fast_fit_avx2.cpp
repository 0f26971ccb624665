// The fast evaluation's block steps in AVX2, four points at a time. Only the
// functions marked with the target attribute use AVX2, and they run only where
// the processor has it (avx2_available), so the program runs on every x86-64
// processor. Each operation is the one the scalar steps make, in their order, on
// four lanes: the same IEEE roundings, no fused multiply-add.
#include <bit>
#include <limits>

#include "model/fast_fit_blocks.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNFIT_HAS_AVX2_CODE 1
#else
#define TARNFIT_HAS_AVX2_CODE 0
#endif

namespace tarnfit::model::blocks {

#if TARNFIT_HAS_AVX2_CODE

bool avx2_available() {
  // (The processor is examined first: this may run in a static initialiser,
  // before the library's own.)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

namespace {

// fast::decided_power on four lanes of s = (256 y) log2 x, with the lanes that
// are decided in `decided` (all bits set).
[[gnu::target("avx2")]] inline __m128 decided_power4(const __m256d s, const fast::Exp2Table& table, __m256d& decided) {
  // A lane out of range is not decided, so its p, whatever it is, is not used;
  // its table index is still within the table.
  const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(s, _mm256_set1_pd(fast::kLeastDecidedScaled), _CMP_GE_OQ),
                                         _mm256_cmp_pd(s, _mm256_set1_pd(fast::kGreatestDecidedScaled), _CMP_LE_OQ));
  // exp2_near
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  const __m256d shifted = _mm256_add_pd(s, shift);
  const __m256d w =
      _mm256_mul_pd(_mm256_sub_pd(s, _mm256_sub_pd(shifted, shift)), _mm256_set1_pd(0x1.62e42fefa39efp-1 / 256.0));
  const __m256d e_w =
      _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(1.0), w),
                    _mm256_mul_pd(_mm256_mul_pd(w, w),
                                  _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 6.0)))));
  const __m256i n_bits = _mm256_castpd_si256(shifted);
  const __m256i index = _mm256_and_si256(n_bits, _mm256_set1_epi64x(255));
  const __m256i entry =
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(table.data()), index, sizeof(std::uint64_t));
  const __m256d two_to_n = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(n_bits, 44)));
  const __m256d p = _mm256_mul_pd(two_to_n, e_w);

  // Clear of the midpoints.
  const __m256i offset =
      _mm256_and_si256(_mm256_sub_epi64(_mm256_castpd_si256(p), _mm256_set1_epi64x(fast::kUndecidedBandStart)),
                       _mm256_set1_epi64x(fast::kLow29));
  const __m256i clear = _mm256_cmpgt_epi64(offset, _mm256_set1_epi64x(fast::kUndecidedBand));
  decided = _mm256_and_pd(in_range, _mm256_castsi256_pd(clear));
  return _mm256_cvtpd_ps(p);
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
template <bool kTestEachV>
[[gnu::target("avx2")]] inline void block_powers_avx2_for(const Points& points, const Trial& trial, Work& work,
                                                          PendingSum& pending) {
  const fast::Exp2Table& table = fast::exp2_table();
  const std::size_t count = points.size();
  const __m128 scale = _mm_set1_ps(trial.scale);
  const __m256d y256 = _mm256_set1_pd(trial.y256);
  const __m256d scale_dp = _mm256_set1_pd(trial.scale_dp);
  const __m256d log2_scale = _mm256_set1_pd(trial.log2_scale);
  const __m256d log2e = _mm256_set1_pd(kLog2e);
  const __m256d half_log2e = _mm256_set1_pd(0.5 * kLog2e);
  const __m128 min_normal = _mm_set1_ps(std::numeric_limits<float>::min());
  const __m128 max_finite = _mm_set1_ps(std::numeric_limits<float>::max());
  // Held in registers: the compiler cannot tell that the stores into `work` leave
  // the spans alone, and would load their addresses again at every pass.
  const float* const xs = points.x.data();
  const double* const inverse_xs = points.inverse_x.data();
  const double* const log2_xs = points.log2_x.data();
  const double* const log2_us = points.log2_u.data();
  float* const vs = work.v.data();
  float* const as = work.a.data();
  float* const bs = work.b.data();
  double* const scaled_bs = work.scaled_b.data();
  // First the bases v and the scaled exponents of their powers, then the powers:
  // two short chains of dependent operations a pass instead of one long one, so
  // that more passes overlap in the processor.
  for (std::size_t i = 0; i < count; i += 4) {
    const __m128 x = _mm_loadu_ps(xs + i);
    const __m128 v = _mm_div_ps(x, scale);
    _mm_storeu_ps(vs + i, v);
    const __m256d d = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(v), scale_dp), _mm256_cvtps_pd(x)),
                                    _mm256_loadu_pd(inverse_xs + i));
    const __m256d log2_v = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(log2_xs + i), log2_scale),
                                         _mm256_mul_pd(d, _mm256_sub_pd(log2e, _mm256_mul_pd(d, half_log2e))));
    _mm256_storeu_pd(scaled_bs + i, _mm256_mul_pd(y256, log2_v));
  }
  for (std::size_t i = 0; i < count; i += 4) {
    add_pending(pending, i + 4);
    __m256d decided_a;
    __m256d decided_b;
    const __m128 a = decided_power4(_mm256_mul_pd(y256, _mm256_loadu_pd(log2_us + i)), table, decided_a);
    const __m128 b = decided_power4(_mm256_loadu_pd(scaled_bs + i), table, decided_b);
    if constexpr (kTestEachV) {
      // fast_base: v normal, or x = 0.
      const __m128 x = _mm_loadu_ps(xs + i);
      const __m128 v = _mm_loadu_ps(vs + i);
      const __m128 normal = _mm_or_ps(_mm_and_ps(_mm_cmpge_ps(v, min_normal), _mm_cmple_ps(v, max_finite)),
                                      _mm_cmpeq_ps(x, _mm_setzero_ps()));
      decided_b = _mm256_and_pd(decided_b, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(normal))));
    }
    _mm_storeu_ps(as + i, a);
    _mm_storeu_ps(bs + i, b);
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
  if (every_v_normal(points, trial)) {
    block_powers_avx2_for<false>(points, trial, work, pending);
  } else {
    block_powers_avx2_for<true>(points, trial, work, pending);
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
