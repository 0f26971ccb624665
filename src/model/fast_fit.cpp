#include "model/fast_fit.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <system_error>

#include "host/usable_cores.h"
#include "model/fast_power.h"

namespace tarnfit::model {
namespace {

// The widest code of this processor, asked once, at start-up: asked at every
// evaluation, it is a call and a test of a guard variable that a short profile
// notices.
const EvaluationCode processor_code = blocks::avx512_available() ? EvaluationCode::avx512
                                      : blocks::avx2_available() ? EvaluationCode::avx2
                                                                 : EvaluationCode::scalar;

std::atomic<EvaluationCode> code_in_use{processor_code};

// log2 of a base of the fast power: not a number where the fast power does not
// apply (negative, infinite or not a number). A base 0 (either sign) gets a
// stand-in, 0; its powers are set afterwards (FastFit::form_terms).
double kept_log2(float base) {
  if (base == 0.0f) return 0.0;
  if (base > 0.0f && std::isfinite(base)) return std::log2(static_cast<double>(base));
  return std::numeric_limits<double>::quiet_NaN();
}

// log2(1 + d) for the rounding error d of u = x / AXMAX, where v's power may
// be derived from u's (x positive and finite, u normal and |log2 u| <= 62.5, so
// that |EXPO log2 u| <= 1000): u AXMAX and its difference from x are exact.
// Else not a number, which leaves v's power to the fallback; but 0 for a
// distance 0, whose powers are set afterwards (as with kept_log2).
double kept_log2_rounding(float x, float u, float axmax, double inverse_x, double log2_u) {
  if (x == 0.0f) return 0.0;
  const bool derivable = x > 0.0f && std::isfinite(x) && u >= std::numeric_limits<float>::min() &&
                         u <= std::numeric_limits<float>::max() && std::fabs(log2_u) <= 62.5;
  if (!derivable) return std::numeric_limits<double>::quiet_NaN();
  const double d = (static_cast<double>(u) * static_cast<double>(axmax) - static_cast<double>(x)) * inverse_x;
  return blocks::log2_one_plus(d);
}

}  // namespace

void choose_evaluation_code(EvaluationCode code) {
  // The codes are listed from the widest to the narrowest.
  code_in_use = code == EvaluationCode::fastest ? processor_code : std::max(code, processor_code);
}

EvaluationCode evaluation_code() { return code_in_use.load(std::memory_order_relaxed); }

void FastFit::prepare(std::span<const float> distance, std::span<const float> height, float relief, float axmax) {
  if (valid_ && std::bit_cast<std::uint32_t>(relief) == relief_bits_ &&
      std::bit_cast<std::uint32_t>(axmax) == axmax_bits_) {
    return;
  }
  const std::size_t n = distance.size();
  relief_bits_ = std::bit_cast<std::uint32_t>(relief);
  axmax_bits_ = std::bit_cast<std::uint32_t>(axmax);
  log2_axmax_ = kept_log2(axmax);  // 0 for AXMAX 0, whose u are not derivable anyway
  valid_ = true;
  holds_points_ = n <= kMaxCachedPoints;
  if (!holds_points_) {
    // Given back, so that a large profile does not pay for a small one's cache.
    count_ = 0;
    x_ = {};
    h_ = {};
    u_ = {};
    log2_x_ = {};
    inverse_x_ = {};
    log2_u_ = {};
    log2_rounding_u_ = {};
    shapes_ = {};
    zero_u_ = {};
    zero_x_ = {};
    block_facts_ = {};
    workers_.reset();
    return;
  }
  count_ = n;
  // Padding points at distance 1, with every power decided.
  const std::size_t padded = blocks::padded_size(n);
  x_.assign(padded, 1.0f);
  h_.assign(padded, 0.0f);
  u_.assign(padded, 1.0f);
  log2_x_.assign(padded, 0.0);
  inverse_x_.assign(padded, 1.0);
  log2_u_.assign(padded, 0.0);
  log2_rounding_u_.assign(padded, 0.0);
  shapes_.assign(n, 0.0f);
  zero_u_.clear();
  zero_x_.clear();
  const std::size_t blocks = (n + blocks::kBlockSize - 1) / blocks::kBlockSize;
  block_facts_.assign(blocks + 1, BlockFacts{});
  for (std::size_t i = 0; i < n; ++i) {
    BlockFacts& facts = block_facts_[i / blocks::kBlockSize];
    if (i % blocks::kBlockSize == 0) {
      facts.zero_u_begin = static_cast<std::uint32_t>(zero_u_.size());
      facts.zero_x_begin = static_cast<std::uint32_t>(zero_x_.size());
    }
    const float x = distance[i];
    x_[i] = x;
    const float u = x / axmax;
    const bool positive_x = x > 0.0f && std::isfinite(x);
    h_[i] = height[i] / relief;
    u_[i] = u;
    log2_x_[i] = kept_log2(x);
    inverse_x_[i] = positive_x ? 1.0 / static_cast<double>(x) : 0.0;
    log2_u_[i] = kept_log2(u);
    log2_rounding_u_[i] = kept_log2_rounding(x, u, axmax, inverse_x_[i], log2_u_[i]);
    if (u == 0.0f) zero_u_.push_back(static_cast<std::uint32_t>(i));
    if (x == 0.0f) zero_x_.push_back(static_cast<std::uint32_t>(i));
    if (positive_x) {
      facts.least_x = std::min(facts.least_x, x);
      facts.greatest_x = std::max(facts.greatest_x, x);
    }
  }
  for (BlockFacts& facts : block_facts_) {
    if (facts.greatest_x == 0.0f) facts.least_x = facts.greatest_x = 1.0f;  // no positive finite distance
  }
  block_facts_[blocks].zero_u_begin = static_cast<std::uint32_t>(zero_u_.size());
  block_facts_[blocks].zero_x_begin = static_cast<std::uint32_t>(zero_x_.size());
  start_workers(n);
}

void FastFit::start_workers(std::size_t points) {
  // The cores are counted (a few small files read) only for a profile long
  // enough to share out.
  const bool shared = options_.worker_threads && points >= options_.min_points_for_workers;
  const unsigned threads = shared ? std::min(options_.most_threads, host::usable_cores()) : 1;
  if (threads < 2) {
    workers_.reset();
    return;
  }
  // The calling thread is one of the threads. Where the system refuses more
  // threads, the evaluations run on the calling thread alone.
  try {
    workers_ = std::make_unique<BlockWorkers>(threads - 1, points);
  } catch (const std::system_error&) {
    workers_.reset();
  }
}

void FastFit::form_block(std::size_t block, blocks::Work& work, std::span<double> terms) const {
  const std::size_t begin = block * blocks::kBlockSize;
  blocks::PendingSum nothing_pending;
  form_terms(this->block(begin, std::min(count_, begin + blocks::kBlockSize)), trial_, *power_, work, terms,
             nothing_pending);
}

bool FastFit::applies(const PowerOf& power, float expo, float scale) {
  return power.uses_pow_for_positive_bases() && fast::exponent_in_bound(expo) &&
         scale >= std::numeric_limits<float>::min() && scale <= std::numeric_limits<float>::max();
}

blocks::Points FastFit::block(std::size_t begin, std::size_t end) const {
  const std::size_t count = end - begin;
  const std::size_t padded = blocks::padded_size(count);
  const BlockFacts& facts = block_facts_[begin / blocks::kBlockSize];
  const BlockFacts& next = (&facts)[1];
  return {count,
          std::span(x_).subspan(begin, padded),
          std::span(h_).subspan(begin, padded),
          std::span(u_).subspan(begin, padded),
          std::span(log2_x_).subspan(begin, padded),
          std::span(inverse_x_).subspan(begin, padded),
          std::span(log2_u_).subspan(begin, padded),
          std::span(log2_rounding_u_).subspan(begin, padded),
          begin,
          std::span(zero_u_).subspan(facts.zero_u_begin, next.zero_u_begin - facts.zero_u_begin),
          std::span(zero_x_).subspan(facts.zero_x_begin, next.zero_x_begin - facts.zero_x_begin),
          facts.least_x,
          facts.greatest_x};
}

void FastFit::form_terms(const blocks::Points& points, const blocks::Trial& trial, const PowerOf& power,
                         blocks::Work& work, std::span<double> terms, blocks::PendingSum& pending) const {
  work.undecided_count = 0;
  // A short block takes the AVX2 code where it may (kLeastPointsForAvx512).
  const EvaluationCode code = evaluation_code();
  const bool short_block = points.size() < blocks::kLeastPointsForAvx512;
  switch (code == EvaluationCode::avx512 && short_block ? EvaluationCode::avx2 : code) {
    case EvaluationCode::avx512:
      blocks::block_powers_avx512(points, trial, work, pending);
      blocks::block_terms_avx512(points, work, terms);
      break;
    case EvaluationCode::avx2:
      blocks::block_powers_avx2(points, trial, work, pending);
      blocks::block_terms_avx2(points, work, terms);
      break;
    case EvaluationCode::fastest:  // never in use: choose_evaluation_code resolves it
    case EvaluationCode::scalar:
      blocks::block_powers_scalar(points, trial, 0, work, pending);
      blocks::block_terms_scalar(points, 0, work, terms);
      break;
  }
  // The powers the fast power leaves undecided, by the model's own power, and
  // the terms of their points.
  for (std::size_t k = 0; k < work.undecided_count; ++k) {
    const std::size_t j = work.undecided[k];
    const std::size_t i = j % blocks::kBlockSize;
    if (j < blocks::kBlockSize) {
      work.a[i] = power(points.u[i]);
    } else {
      work.b[i] = power(work.v[i]);
    }
    terms[i] = blocks::point_term(points, work, i);
  }
  // The powers of a base 0, and the terms of their points (a distance 0 has u 0
  // too, unless AXMAX is 0 or not a number: its term is formed once).
  for (const std::uint32_t j : points.zero_x) work.b[j - points.first] = trial.power_of_zero;
  for (const std::uint32_t j : points.zero_u) {
    work.a[j - points.first] = trial.power_of_zero;
    terms[j - points.first] = blocks::point_term(points, work, j - points.first);
  }
  for (const std::uint32_t j : points.zero_x) {
    if (points.u[j - points.first] != 0.0f)
      terms[j - points.first] = blocks::point_term(points, work, j - points.first);
  }
}

blocks::Trial FastFit::trial_for(float expo, float scale) const {
  const double log2_scale = std::log2(static_cast<double>(scale));
  // (AXMAX / SCALE)^EXPO by the fast power's exponential, within 2^-39.7: the two
  // logarithms within 1 ulp (2^-45) and their difference's rounding, times EXPO
  // (at most 16) and rounded, and exp2_near's own 2^-42.5.
  const double scaled_expo = fast::kExponentScale * static_cast<double>(expo);
  const double ratio_exponent = scaled_expo * (log2_axmax_ - log2_scale);
  // Wanted by the vector codes for blocks that are not short; false for not a number.
  const bool usable = count_ >= blocks::kLeastPointsToDerive && evaluation_uses_vectors() &&
                      std::fabs(ratio_exponent) <= 1000.0 * fast::kExponentScale;
  return {scaled_expo, scale, static_cast<double>(scale), log2_scale,
          // The model's power of a base 0 for an EXPO that the fast evaluation
          // takes (not 0, not a whole number from 1 to 7): 0 for a positive
          // EXPO, plus infinity for a negative one.
          expo > 0.0f ? 0.0f : std::numeric_limits<float>::infinity(),
          usable ? fast::exp2_near(ratio_exponent, fast::exp2_table()) : 0.0, usable};
}

std::span<const float> FastFit::shape_values(float expo, float scale, const PowerOf& power) {
  const blocks::Trial trial = trial_for(expo, scale);
  for (std::size_t begin = 0; begin < count_; begin += blocks::kBlockSize) {
    const blocks::Points points = block(begin, std::min(count_, begin + blocks::kBlockSize));
    blocks::PendingSum nothing_pending;
    form_terms(points, trial, power, work_, work_.terms, nothing_pending);
    for (std::size_t i = 0; i < points.size(); ++i) shapes_[begin + i] = blocks::shape_value(work_, i);
  }
  return std::span(shapes_).first(count_);
}

double FastFit::sum(float expo, float scale, const PowerOf& power) {
  const blocks::Trial trial = trial_for(expo, scale);
  const std::size_t n = count_;
  if (workers_) {
    trial_ = trial;
    power_ = &power;
    return workers_->ordered_sum(*this, n);
  }
  // The ordered sum, one dependent addition a point: each block's terms are
  // added while the next block is formed, the last block's at the end.
  blocks::PendingSum pending;
  for (std::size_t begin = 0, turn = 0; begin < n; begin += blocks::kBlockSize, turn ^= 1) {
    const blocks::Points points = block(begin, std::min(n, begin + blocks::kBlockSize));
    const std::span<double> terms = turn == 0 ? std::span<double>(work_.terms) : std::span<double>(later_terms_);
    form_terms(points, trial, power, work_, terms, pending);
    blocks::add_pending(pending, blocks::kBlockSize);  // what this block's passes did not reach
    pending.terms = terms.first(points.size());
    pending.added = 0;
  }
  blocks::add_pending(pending, blocks::kBlockSize);
  return pending.sum;
}

}  // namespace tarnfit::model
