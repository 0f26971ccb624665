// Persistent worker threads for the evaluation of a long profile. The blocks of
// points of an evaluation are formed by the workers and by the calling thread,
// each taking the next block not yet taken; the calling thread adds the blocks'
// terms in the blocks' order as they are finished, so the sum is the one a
// single thread makes, bit for bit. The threads are made once, before the
// search; an evaluation allocates nothing and takes no lock: the workers wait
// for the next evaluation on an atomic counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "model/fast_fit_blocks.h"

namespace tarnfit::model {

// What the workers form: the terms of block b into `terms` (kBlockSize of
// them), with `work` as work storage.
class BlockSource {
 public:
  virtual void form_block(std::size_t block, blocks::Work& work, std::span<double> terms) const = 0;

 protected:
  ~BlockSource() = default;
};

class BlockWorkers {
  static constexpr std::size_t kCacheLine = 64;

 public:
  // Starts `threads` worker threads (at least one) for evaluations of at most
  // `most_points` points; std::system_error when the system makes no more.
  BlockWorkers(unsigned threads, std::size_t most_points);
  ~BlockWorkers();
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;

  // The sum of the terms of the blocks of `points` points (at most most_points)
  // from `source`, in the points' order.
  double ordered_sum(const BlockSource& source, std::size_t points);

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  // Forms the next block of the evaluation `round` not yet taken; false when
  // none is left.
  bool take_block(std::uint32_t round, blocks::Work& work);
  void work_loop();
  // Ends and joins the workers.
  void stop();

  // The evaluation in progress: its source and number of blocks, published by
  // the release store of next_ and read after a block has been taken.
  const BlockSource* source_ = nullptr;
  std::atomic<std::uint32_t> block_count_{0};
  std::atomic<bool> stopping_{false};
  // The counters that the threads change each on a cache line of its own, so
  // that waiting on one does not slow the others. The round (evaluation) in the
  // high 32 bits, the next block to take in the low 32 bits:
  alignas(kCacheLine) std::atomic<std::uint64_t> next_{0};
  // The round the workers are to work on; they wait for it to change:
  alignas(kCacheLine) std::atomic<std::uint32_t> round_{0};
  // Per block: the round whose terms it holds.
  struct alignas(kCacheLine) BlockRound {
    std::atomic<std::uint32_t> round{0};
  };
  std::unique_ptr<BlockRound[]> block_round_;
  std::vector<double> terms_;  // block b's terms from b * kBlockSize on
  blocks::Work caller_work_;
  std::vector<std::jthread> threads_;
};

}  // namespace tarnfit::model
