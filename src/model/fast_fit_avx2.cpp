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

// fast::decided_power on four lanes of t, with the lanes that are decided in
// `decided` (all bits set).
[[gnu::target("avx2")]] inline __m128 decided_power4(const __m256d t_given, const fast::Exp2Table& table,
                                                     __m256d& decided) {
  const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(t_given, _mm256_set1_pd(-125.5), _CMP_GE_OQ),
                                         _mm256_cmp_pd(t_given, _mm256_set1_pd(127.5), _CMP_LE_OQ));
  // A lane out of range is not decided, so its p, whatever it is, is not used:
  // t goes into exp2_near as it is, keeping the range test off the path to p.
  const __m256d t = t_given;

  // exp2_near
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  const __m256d scaled = _mm256_mul_pd(t, _mm256_set1_pd(256.0));
  const __m256d shifted = _mm256_add_pd(scaled, shift);
  const __m256d w =
      _mm256_mul_pd(_mm256_sub_pd(scaled, _mm256_sub_pd(shifted, shift)), _mm256_set1_pd(0x1.62e42fefa39efp-1 / 256.0));
  const __m256d e_w =
      _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(1.0), w),
                    _mm256_mul_pd(_mm256_mul_pd(w, w),
                                  _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(w, _mm256_set1_pd(1.0 / 6.0)))));
  const __m256i biased_n = _mm256_add_epi64(_mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_castpd_si256(shift)),
                                            _mm256_set1_epi64x(1023 * 256));
  const __m256i index = _mm256_and_si256(biased_n, _mm256_set1_epi64x(255));
  const __m256d entry = _mm256_i64gather_pd(table.data(), index, 8);
  const __m256d power_of_two = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(biased_n, 8), 52));
  const __m256d p = _mm256_mul_pd(_mm256_mul_pd(entry, e_w), power_of_two);

  // Clear of the midpoints: |r - 2^28| > 2^19 for the low 29 bits r of p.
  constexpr long long kMidpoint = 1LL << 28;
  constexpr long long kMargin = 1LL << 19;
  const __m256i r = _mm256_and_si256(_mm256_castpd_si256(p), _mm256_set1_epi64x((1LL << 29) - 1));
  const __m256i offset = _mm256_sub_epi64(r, _mm256_set1_epi64x(kMidpoint - kMargin));
  const __m256i clear = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), offset),
                                        _mm256_cmpgt_epi64(offset, _mm256_set1_epi64x(2 * kMargin)));
  // A base 0: t an infinity, the power 0 or plus infinity.
  const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d infinite = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), t_given), infinity, _CMP_EQ_OQ);
  const __m256d zero_or_infinity = _mm256_and_pd(_mm256_cmp_pd(t_given, _mm256_setzero_pd(), _CMP_GT_OQ), infinity);
  decided = _mm256_or_pd(_mm256_and_pd(in_range, _mm256_castsi256_pd(clear)), infinite);
  return _mm256_cvtpd_ps(_mm256_blendv_pd(p, zero_or_infinity, infinite));
}

// Lists the lanes of four powers from `first` on that are not decided, of the
// lanes in `lanes` (the points, not the padding).
[[gnu::target("avx2")]] inline void list_undecided4(Work& work, __m256d decided, unsigned lanes, std::size_t first) {
  for (unsigned mask = ~static_cast<unsigned>(_mm256_movemask_pd(decided)) & lanes; mask != 0; mask &= mask - 1) {
    list_undecided(work, first + static_cast<unsigned>(std::countr_zero(mask)));
  }
}

}  // namespace

[[gnu::target("avx2")]] std::size_t block_powers_avx2(const Points& points, const Trial& trial, Work& work,
                                                      PendingSum& pending) {
  const fast::Exp2Table& table = fast::exp2_table();
  const std::size_t count = points.size();
  const __m128 scale = _mm_set1_ps(trial.scale);
  const __m256d y = _mm256_set1_pd(trial.y);
  const __m256d scale_dp = _mm256_set1_pd(trial.scale_dp);
  const __m256d log2_scale = _mm256_set1_pd(trial.log2_scale);
  const __m256d log2e = _mm256_set1_pd(kLog2e);
  const __m256d half_log2e = _mm256_set1_pd(0.5 * kLog2e);
  const __m256d min_normal = _mm256_set1_pd(static_cast<double>(std::numeric_limits<float>::min()));
  const __m256d max_finite = _mm256_set1_pd(static_cast<double>(std::numeric_limits<float>::max()));
  for (std::size_t i = 0; i < count; i += 4) {
    add_pending(pending, i + 4);
    const __m128 x = _mm_loadu_ps(&points.x[i]);
    const __m128 v = _mm_div_ps(x, scale);
    _mm_storeu_ps(&work.v[i], v);
    const __m256d v_dp = _mm256_cvtps_pd(v);
    const __m256d d = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(v_dp, scale_dp), _mm256_cvtps_pd(x)),
                                    _mm256_loadu_pd(&points.inverse_x[i]));
    const __m256d log2_v = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(&points.log2_x[i]), log2_scale),
                                         _mm256_mul_pd(d, _mm256_sub_pd(log2e, _mm256_mul_pd(d, half_log2e))));
    // fast_base: v normal, or x = 0.
    const __m256d normal = _mm256_or_pd(
        _mm256_and_pd(_mm256_cmp_pd(v_dp, min_normal, _CMP_GE_OQ), _mm256_cmp_pd(v_dp, max_finite, _CMP_LE_OQ)),
        _mm256_cmp_pd(_mm256_cvtps_pd(x), _mm256_setzero_pd(), _CMP_EQ_OQ));

    __m256d decided_a;
    __m256d decided_b;
    const __m128 a = decided_power4(_mm256_mul_pd(y, _mm256_loadu_pd(&points.log2_u[i])), table, decided_a);
    const __m128 b = decided_power4(_mm256_mul_pd(y, log2_v), table, decided_b);
    decided_b = _mm256_and_pd(decided_b, normal);
    _mm_storeu_ps(&work.a[i], a);
    _mm_storeu_ps(&work.b[i], b);
    if (_mm256_movemask_pd(_mm256_and_pd(decided_a, decided_b)) != 0xF) {
      const unsigned lanes = count - i >= 4 ? 0xFu : (1u << (count - i)) - 1u;
      list_undecided4(work, decided_a, lanes, i);
      list_undecided4(work, decided_b, lanes, kBlockSize + i);
    }
  }
  return count;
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
