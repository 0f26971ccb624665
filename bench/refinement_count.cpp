// COUNT refinements of the benchmarks' noisy hill of POINTS points from the
// search's point, one after another in one workspace, as a batch worker makes
// them, held or with --free FREE (relief, axmax or relief,axmax). Under
// callgrind the difference of the instructions of two counts, divided by the
// difference of the counts, is one refinement's, without the first one's
// making of its storage (docs/performance.md has the command):
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null
//     build-bench/bench/tarnfit_refinement_count 100 11 relief,axmax
// and the same with the count 1.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "driver/fit.h"
#include "noisy_hill.h"
#include "refine/refine.h"

int main(int argc, char** argv) {
  using namespace tarnfit;
  if (argc < 3) {
    std::cerr << "usage: tarnfit_refinement_count POINTS COUNT [FREE]\n";
    return 2;
  }
  const int points = std::atoi(argv[1]), count = std::atoi(argv[2]);
  const std::string_view free = argc > 3 ? argv[3] : "";
  if (points < 3 || count < 1) {
    std::cerr << "tarnfit_refinement_count: POINTS must be at least 3 and COUNT at least 1\n";
    return 2;
  }
  const Profile profile = bench::noisy_hill(points);
  const FitResult found = fit(profile);
  refine::Options options;
  options.free_relief = free.find("relief") != std::string_view::npos;
  options.free_axmax = free.find("axmax") != std::string_view::npos;
  refine::Workspace workspace;
  refine::Refined refined;
  for (int i = 0; i < count; ++i) {
    refine::refine(profile, {profile.relief, profile.axmax, found.params.expo, found.params.scale}, options, workspace,
                   refined);
  }
  std::cout << "misfit " << refined.misfit << ", " << refined.least_squares_runs << " least-squares runs\n";
  return refined.ok ? 0 : 1;
}
