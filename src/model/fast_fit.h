// The misfit sum of a plain evaluation, formed faster than point by point but
// with the same result bits.
//
// The model's steps for one point are two real powers, three single-precision
// quotients, the shape value and a term of the double sum. Of these, u =
// distance / AXMAX, the logarithms of the distances and h = height / RELIEF do
// not change while RELIEF and AXMAX are held, so they are kept from one call to
// the next; the powers of positive bases are decided by the fast power
// (fast_power.h) with the model's own power as the fallback; and the work runs
// in blocks of points, each in passes over its points (fast_fit_blocks.h), so
// that the points overlap in the processor instead of each waiting for the
// last. Where the processor has AVX2 the passes take four points at a time (eight
// with AVX-512); a
// long profile's blocks are formed by worker threads (fast_fit_workers.h).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "model/fast_fit_blocks.h"
#include "model/fast_fit_workers.h"
#include "model/power.h"

namespace tarnfit::model {

// Which code forms the blocks. `fastest` is the widest vector code that the
// processor has (AVX-512, else AVX2) and the scalar code elsewhere; `avx512`
// and `avx2` ask for that code, and get the next narrower one that the
// processor has; `scalar` forces the scalar code (for the tests and the
// benchmarks, which compare them). The choice holds for the whole process.
enum class EvaluationCode { fastest, avx512, avx2, scalar };
void choose_evaluation_code(EvaluationCode code);
// The code that the evaluations run: avx512, avx2 or scalar.
EvaluationCode evaluation_code();
// Whether evaluations run a vector code.
inline bool evaluation_uses_vectors() { return evaluation_code() != EvaluationCode::scalar; }

// How the evaluations of a fit may use worker threads.
struct EvaluationOptions {
  // Worker threads for long profiles. A caller that runs fits side by side on
  // threads of its own (the batch fitter) turns them off.
  bool worker_threads = true;
  // The fewest points for which the workers are used: below it, handing out
  // the blocks and waking the workers costs more than they save (measured:
  // docs/performance.md).
  std::size_t min_points_for_workers = 4096;
  // The most threads of an evaluation, the calling thread included; never more
  // than the processors the process may run on (0 and 1: the calling thread
  // alone). More add little: the calling thread's ordered sum, one addition a
  // point, is then the larger part. Where the system refuses threads, the
  // calling thread evaluates alone; the bits are the same either way.
  unsigned most_threads = 8;
};

class FastFit final : private BlockSource {
 public:
  // The most points that the cache holds. It costs about 48 bytes a point (56
  // with worker threads), so a larger profile is evaluated point by point
  // instead (the same bits, more slowly): a profile of millions of points then
  // costs its 8 bytes a point and no more.
  static constexpr std::size_t kMaxCachedPoints = std::size_t{1} << 18;

  // Takes effect at the next prepare() that remakes the kept values; workers,
  // when used, are started there, before the search.
  void set_options(const EvaluationOptions& options) { options_ = options; }

  // Makes the kept values agree with the profile and with RELIEF and AXMAX:
  // nothing to do when neither has changed since the last call, else remade in
  // place. Storage grows only for a profile with more points than any before.
  // A profile of more than kMaxCachedPoints is not kept (see holds_points()).
  void prepare(std::span<const float> distance, std::span<const float> height, float relief, float axmax);

  // Whether the prepared profile is kept, so that sum() may be used.
  bool holds_points() const { return holds_points_; }

  // The profile has changed: the next prepare() remakes the kept values. The
  // profile store calls it whenever it takes new points.
  void invalidate() { valid_ = false; }

  // Whether sum() gives the model's sum for these parameters: EXPO such that
  // positive bases go through std::pow and within the error bound, SCALE a
  // positive normal number.
  static bool applies(const PowerOf& power, float expo, float scale);

  // The sum over the prepared points of (h - s)^2, in the model's order and
  // rounding. `power` is the model's power for EXPO, the fallback.
  double sum(float expo, float scale, const PowerOf& power);

  // The shape value s = (1 - a) / (1 + b) of each prepared point, rounded to
  // single precision as the model rounds it, on the calling thread; for the
  // fit tables. Valid until the next call.
  std::span<const float> shape_values(float expo, float scale, const PowerOf& power);

  // The worker threads of the evaluations (0 when there are none).
  unsigned worker_threads() const { return workers_ ? workers_->threads() : 0; }

 private:
  void start_workers(std::size_t points);
  void form_block(std::size_t block, blocks::Work& work, std::span<double> terms) const override;
  blocks::Trial trial_for(float expo, float scale) const;
  blocks::Points block(std::size_t begin, std::size_t end) const;
  // Also adds the pending terms to their sum, in their order.
  void form_terms(const blocks::Points& points, const blocks::Trial& trial, const PowerOf& power, blocks::Work& work,
                  std::span<double> terms, blocks::PendingSum& pending) const;

  bool valid_ = false;
  bool holds_points_ = false;
  std::size_t count_ = 0;  // points
  std::uint32_t relief_bits_ = 0;
  std::uint32_t axmax_bits_ = 0;
  double log2_axmax_ = 0.0;
  // The kept values of each point, as blocks::Points describes them, and the
  // padding.
  std::vector<float> x_;
  std::vector<float> h_;
  std::vector<float> u_;
  std::vector<double> log2_x_;
  std::vector<double> inverse_x_;
  std::vector<double> log2_u_;
  std::vector<double> log2_rounding_u_;
  std::vector<float> shapes_;  // shape_values()
  // The points whose u, or whose distance, is 0, in order; and of each block the
  // least and the greatest positive finite distance and where its points begin
  // in the two lists (see blocks::Points), with the lists' ends after the last.
  std::vector<std::uint32_t> zero_u_;
  std::vector<std::uint32_t> zero_x_;
  struct BlockFacts {
    float least_x = std::numeric_limits<float>::infinity();
    float greatest_x = 0.0f;
    std::uint32_t zero_u_begin = 0;
    std::uint32_t zero_x_begin = 0;
  };
  std::vector<BlockFacts> block_facts_;
  blocks::Work work_;
  // With work_.terms, the terms of two blocks in turn: one being formed, the one
  // before being added.
  std::array<double, blocks::kBlockSize> later_terms_{};
  EvaluationOptions options_;
  std::unique_ptr<BlockWorkers> workers_;
  // The evaluation that the workers form blocks of.
  blocks::Trial trial_;
  const PowerOf* power_ = nullptr;
};

}  // namespace tarnfit::model
