// Profiles and shared set-up for the benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/run_state.h"
#include "io/record_writer.h"

namespace tarnfit::bench {

// The worked example's start values of RELIEF and AXMAX and the EXPO and SCALE it
// converges to.
inline constexpr float kRelief = 150.0f;
inline constexpr float kAxmax = 2000.0f;
inline constexpr float kExpoFound = 2.21101f;
inline constexpr float kScaleFound = 3280.19556f;

struct Profile {
  std::vector<float> distance;
  std::vector<float> height;
};

// `points` points from the centre (distance 0) to AXMAX, evenly spaced, with the
// heights of a hill of EXPO 2.2 and SCALE 3300 plus a small deterministic ripple.
// Five points give the worked example's profile.
Profile hill_profile(int points);

// Loads `profile` into the store of `run`, as the first call of the misfit
// routine would, and sets the call mode of the search. The store sees the
// profile's points: keep the profile while `run` evaluates.
void load_profile(const Profile& profile, driver::RunState& run);

// The driver's parameter table of the worked example: start point, step sizes
// and the limits in `grens`.
struct SearchStart {
  std::array<float, 4> best_point{};
  std::array<float, 4> step_sizes{};
};
SearchStart worked_example_start(model::Grens& grens);

// A record writer that drops what it is given.
class DiscardWriter final : public io::RecordWriter {
 public:
  void record(std::string_view /*text*/) override {}
};

}  // namespace tarnfit::bench
