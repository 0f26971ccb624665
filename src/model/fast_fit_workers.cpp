#include "model/fast_fit_workers.h"

#include <algorithm>

#include "clock/fpenv.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarnfit::model {
namespace {

constexpr std::uint64_t kIndexMask = 0xFFFFFFFFu;

std::uint64_t round_start(std::uint32_t round) { return static_cast<std::uint64_t>(round) << 32; }

// A short pause in a wait loop, easier on the other thread of the core.
void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins this many times for the next evaluation before sleeping on the
// counter: the search makes its next trial within microseconds, and waking a
// sleeping thread takes about as long as forming several blocks.
constexpr int kSpinsBeforeSleeping = 20000;

// Workers that form blocks faster than the calling thread adds their terms: a
// block takes a worker about six times as long as its addition.
constexpr std::size_t kWorkersThatOutpaceTheSum = 3;

}  // namespace

BlockWorkers::BlockWorkers(unsigned threads, std::size_t most_points)
    : block_round_(std::make_unique<BlockRound[]>((most_points + blocks::kBlockSize - 1) / blocks::kBlockSize)),
      terms_((most_points + blocks::kBlockSize - 1) / blocks::kBlockSize * blocks::kBlockSize) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work_loop(); });
  } catch (...) {
    stop();  // the threads made so far
    throw;
  }
}

BlockWorkers::~BlockWorkers() { stop(); }

void BlockWorkers::stop() {
  stopping_.store(true, std::memory_order_release);
  round_.fetch_add(1, std::memory_order_release);
  round_.notify_all();
  threads_.clear();  // joins them
}

void BlockWorkers::work_loop() {
  // The same arithmetic as the calling thread: non-stop, round to nearest.
  clock::set_up_floating_point();
  blocks::Work work;
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t round = round_.load(std::memory_order_acquire);
    for (int spin = 0; round == seen && spin < kSpinsBeforeSleeping; ++spin) {
      pause();
      round = round_.load(std::memory_order_acquire);
    }
    if (round == seen) {
      round_.wait(seen, std::memory_order_acquire);
      round = round_.load(std::memory_order_acquire);
    }
    seen = round;
    if (stopping_.load(std::memory_order_acquire)) return;
    while (take_block(round, work)) {
    }
  }
}

bool BlockWorkers::take_block(std::uint32_t round, blocks::Work& work) {
  std::uint64_t next = next_.load(std::memory_order_acquire);
  for (;;) {
    // A worker late for its round finds the counter of a later round and stops.
    if ((next >> 32) != round || (next & kIndexMask) >= block_count_.load(std::memory_order_relaxed)) return false;
    if (next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  const std::size_t block = next & kIndexMask;
  source_->form_block(block, work, std::span(terms_).subspan(block * blocks::kBlockSize, blocks::kBlockSize));
  block_round_[block].round.store(round, std::memory_order_release);
  return true;
}

double BlockWorkers::ordered_sum(const BlockSource& source, std::size_t points) {
  const std::size_t count = (points + blocks::kBlockSize - 1) / blocks::kBlockSize;
  const std::uint32_t round = round_.load(std::memory_order_relaxed) + 1;
  source_ = &source;
  block_count_.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
  next_.store(round_start(round), std::memory_order_release);
  round_.store(round, std::memory_order_release);
  round_.notify_all();

  // With few workers the calling thread forms blocks too while the next one to
  // add is not finished; with more, they form blocks faster than it adds them,
  // and its adding is what the evaluation waits for.
  const bool caller_forms = threads_.size() < kWorkersThatOutpaceTheSum;
  double sum = 0.0;
  for (std::size_t block = 0; block < count; ++block) {
    while (block_round_[block].round.load(std::memory_order_acquire) != round) {
      if (!caller_forms || !take_block(round, caller_work_)) pause();
    }
    const std::size_t begin = block * blocks::kBlockSize;
    const std::size_t end = std::min(points, begin + blocks::kBlockSize);
    // The ordered sum: one dependent addition a point.
    for (std::size_t i = begin; i < end; ++i) sum = sum + terms_[i];
  }
  return sum;
}

}  // namespace tarnfit::model
