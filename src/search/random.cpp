/*
 * Keeps the program-wide seed and normal-deviate state, each reset separately.
 */
#include "search/random.h"

namespace tarnfit::search {

Evz evz;

void reset_evz() { evz = Evz{}; }

namespace {
std::int32_t seed_of_r = kRSeedStart;
}

std::int32_t& r_seed() { return seed_of_r; }
// A seed of 0 would make unif return 0 forever.
void reset_r_seed(std::int32_t seed) { seed_of_r = seed; }

}  // namespace tarnfit::search
