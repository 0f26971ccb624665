// No heap allocation during the search. This program counts every allocation
// (counting_allocator.cpp), so it is a test program of its own (its file name
// is kept out of the main test program's *_test.cpp pattern).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "alloc/counting_allocator.h"
#include "clock/clock.h"
#include "driver/fit.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "host/usable_cores.h"
#include "io/files.h"
#include "model/adapters.h"
#include "model/fast_fit.h"
#include "model/fcn.h"
#include "search/evol.h"
#include "search/random.h"
#include "support/scratch_dir.h"

namespace {
const std::atomic<long>& allocations = tarnfit::testing::allocations;
}  // namespace

namespace tarnfit {
namespace {

using testing::ScratchDir;

const char* const kProfiles[] = {"examples/worked-example.inp", "tests/e2e/recorded/profiles/hill-2000/tarnfit.inp",
                                 "tests/e2e/recorded/profiles/wide-range/tarnfit.inp"};

std::string source_file(const std::string& relative) { return std::string(TARNFIT_SOURCE_DIR) + "/" + relative; }

// The real system clock, noting the allocation count at its first and its last
// reading.
class WatchedClock final : public clock::LocalTimeSource {
 public:
  clock::PlatformTime now() override {
    if (readings_++ == 0) at_first_ = allocations;
    at_last_ = allocations;
    return system_time_.now();
  }
  long readings() const { return readings_; }
  long allocations_between_first_and_last() const { return at_last_ - at_first_; }

 private:
  clock::SystemTime system_time_;
  long readings_ = 0;
  long at_first_ = 0;
  long at_last_ = 0;
};

TEST(SearchAllocations, NoneBetweenTheFirstAndTheLastClockReadingOfARun) {
  for (const char* profile : kProfiles) {
    SCOPED_TRACE(profile);
    ScratchDir dir;
    testing::write_file(dir.file("tarnfit.inp"), testing::read_file(source_file(profile)));
    std::FILE* null_console = std::fopen("/dev/null", "w");
    ASSERT_NE(null_console, nullptr);
    WatchedClock clock;
    EXPECT_EQ(driver::run_program(driver::kBuiltInSettings, clock, stderr, null_console, dir.path()),
              driver::kExitNormal);
    std::fclose(null_console);
    EXPECT_GT(clock.readings(), 10);  // a cycle end reads the clock
    EXPECT_EQ(clock.allocations_between_first_and_last(), 0);
  }
}

// With worker threads for every profile.
TEST(SearchAllocations, NoneBetweenTheFirstAndTheLastClockReadingOfAFitFromMemory) {
  for (const char* profile_file : kProfiles) {
    const Profile profile = read_inp_file(source_file(profile_file));
    for (const bool keep_texts : {false, true}) {
      SCOPED_TRACE(std::string(profile_file) + (keep_texts ? " with texts" : " without texts"));
      WatchedClock clock;
      const FitResult result = fit(profile, FitOptions{.time_source = &clock,
                                                       .keep_texts = keep_texts,
                                                       .evaluation = {.min_points_for_workers = 0, .most_threads = 4}});
      EXPECT_EQ(result.code, search::SearchCode::converged);
      EXPECT_GT(clock.readings(), 10);
      EXPECT_EQ(clock.allocations_between_first_and_last(), 0);
    }
  }
}

TEST(SearchAllocations, NoneFromTheEntryOfTheSearchToItsReturn) {
  // The evolution strategy with the routines the stage sequence gives it: the
  // objective adapter over the profile read by the first call of fcn, the
  // constraint adapter, the run clock on the system clock, z and r.
  // With the evaluation on this thread alone, and with worker threads for
  // every profile, whatever its length.
  const model::EvaluationOptions with_workers{.min_points_for_workers = 0, .most_threads = 4};
  for (const auto& [profile_file, evaluation] :
       {std::pair{kProfiles[0], model::EvaluationOptions{}}, std::pair{kProfiles[1], model::EvaluationOptions{}},
        std::pair{kProfiles[2], model::EvaluationOptions{}}, std::pair{kProfiles[0], with_workers},
        std::pair{kProfiles[1], with_workers}, std::pair{kProfiles[2], with_workers}}) {
    const bool workers = evaluation.min_points_for_workers == 0;
    SCOPED_TRACE(std::string(profile_file) + (workers ? " with worker threads" : ""));
    ScratchDir dir;
    const Profile profile = read_inp_file(source_file(profile_file));
    driver::RunState run;
    run.savit.fast_fit().set_options(evaluation);
    driver::ParameterTable table;
    table.best_point[0] = profile.relief;
    table.best_point[1] = profile.axmax;
    driver::build_parameter_table(table, run.grens);
    std::array<float, 4> trial_point{};
    std::FILE* null_console = std::fopen("/dev/null", "w");
    ASSERT_NE(null_console, nullptr);
    io::Console console(null_console);
    io::ListingFile listing(dir.file("tarnfit.lst"));
    double misfit = 0.0;
    const model::FitIo io{model::PointsIn{profile.distance, profile.height}, &listing, &console};
    model::fcn(4, misfit, table.start_point_dp, model::kModeFirstCall, io, run.savit);
    run.flag.mode = model::kModeEvaluate;
    if (workers && host::usable_cores() > 1) {
      EXPECT_GT(run.savit.fast_fit().worker_threads(), 0u);
    }

    clock::SystemTime system_time;
    const clock::RunClock run_clock(clock::ClockIo{&system_time, &listing, &console}, run.tcount);
    model::Objective objective(run.savit, run.flag, io);
    const model::Constraint constraint(run.grens);
    const search::NormalStream normal(run.random.evz);
    const search::UniformStream uniform(run.random.r_seed);
    constexpr search::EvolSettings s = driver::kEvolStageSettings;
    search::SearchCode status{};
    float best_value = 0.0f;
    const long before = allocations;
    search::evol(4, 4, status, s.cycle_factor, s.check_factor, 60.0f, s.min_step_abs, s.min_step_rel, s.tol_abs,
                 s.tol_rel, s.step_factor, best_value, table.best_point, table.step_sizes, trial_point, objective,
                 constraint, run_clock, normal, uniform);
    const long during = allocations - before;
    EXPECT_EQ(status, search::SearchCode::converged);
    EXPECT_GT(run.savit.npass, 300);
    EXPECT_EQ(during, 0);
    console.finish();
    std::fclose(null_console);
  }
}

// A fit whose texts are not kept renders no line: it allocates what its
// evaluation cache takes and nothing more, where the same fit with its texts
// allocates for them.
TEST(FitAllocations, WithoutTextsOnlyTheEvaluationCacheAllocates) {
  const model::EvaluationOptions one_thread{.worker_threads = false};
  for (const char* profile_file : kProfiles) {
    SCOPED_TRACE(profile_file);
    const Profile profile = read_inp_file(source_file(profile_file));
    long before = allocations;
    {
      model::Savit savit;
      savit.fast_fit().set_options(one_thread);
      savit.set_points(profile.distance, profile.height);
      savit.fast_fit().prepare(profile.distance, profile.height, profile.relief, profile.axmax);
      ASSERT_TRUE(savit.fast_fit().holds_points());
    }
    const long cache = allocations - before;

    for (const bool keep_texts : {false, true}) {
      testing::FakeTime clock;
      before = allocations;
      const FitResult result =
          fit(profile, FitOptions{.time_source = &clock, .keep_texts = keep_texts, .evaluation = one_thread});
      const long made = allocations - before;
      EXPECT_EQ(result.code, search::SearchCode::converged);
      if (keep_texts) {
        EXPECT_GT(made, cache);
      } else {
        EXPECT_EQ(made, cache);
      }
    }
  }
}

TEST(SearchAllocations, TheCountSeesAnAllocation) {
  long before = allocations;
  auto* text = new std::string(100, 'x');
  delete text;
  EXPECT_GT(allocations, before);
  if (TARNFIT_COUNT_MALLOC) {
    before = allocations;
    void* volatile block = std::malloc(16);
    std::free(block);
    EXPECT_GT(allocations, before);
  }
}

}  // namespace
}  // namespace tarnfit
