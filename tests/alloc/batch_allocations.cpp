// No heap allocation in the steady state of a batch worker: once a thread has
// fitted a profile as long as the next one, the next one's row is made in the
// storage of the last. Counts every allocation (counting_allocator.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc/counting_allocator.h"
#include "batch/inputs.h"
#include "batch/row.h"
#include "clock/clock.h"
#include "python/fits.h"

namespace tarnfit::batch {
namespace {

// Cones of different shapes and lengths, none of which gets a flag: their
// start values are their highest height and largest distance.
std::vector<ProfileInput> cones(int count, int points) {
  std::vector<ProfileInput> profiles;
  for (int c = 0; c < count; ++c) {
    const double expo = 0.7 + 0.45 * c, scale = 250.0 + 170.0 * c, axmax = 900.0 + 60.0 * c;
    std::vector<double> x, z;
    for (int i = 0; i < points - c; ++i) {
      const double d = axmax * i / (points - c - 1);
      x.push_back(d);
      z.push_back(400.0 + 90.0 * (1 - std::pow(d / axmax, expo)) / (1 + std::pow(d / scale, expo)) +
                  0.3 * std::sin(3.0 * i + c));
    }
    profiles.push_back(make_profile("cone number " + std::to_string(c) + " of the field", x, z));
  }
  return profiles;
}

TEST(BatchAllocations, NoneForTheRowOfAProfileAfterTheFirst) {
  // The search alone: the refinement is the least-squares solver's, and the
  // texts of --listings are rendered anew for each profile.
  struct Case {
    const char* name;
    int points;
  };
  for (const Case& c : {Case{"short profiles", 12}, Case{"long profiles", 600}}) {
    SCOPED_TRACE(c.name);
    const std::vector<ProfileInput> profiles = cones(8, c.points);
    clock::SystemTime clock;
    FitWorkspace workspace;
    RowOptions options;
    options.refinement = false;
    options.time_source = &clock;
    options.workspace = &workspace;
    ProfileResult row;
    fit_row(profiles.front(), options, row);
    ASSERT_TRUE(row.searched);
    ASSERT_TRUE(row.flags.empty()) << joined_flags(row.flags);
    for (std::size_t i = 1; i < profiles.size(); ++i) {
      const long before = tarnfit::testing::allocations;
      fit_row(profiles[i], options, row);
      const long made = tarnfit::testing::allocations - before;
      EXPECT_TRUE(row.searched && row.flags.empty()) << i << ": " << joined_flags(row.flags);
      EXPECT_EQ(made, 0) << "profile " << i;
    }
    // Without the workspace, every fit makes its cache anew.
    options.workspace = nullptr;
    const long before = tarnfit::testing::allocations;
    fit_row(profiles.back(), options, row);
    EXPECT_GT(tarnfit::testing::allocations, before);
  }
}

TEST(BatchAllocations, NoneForTheRefinementOfAProfileAfterTheFirst) {
  // The whole row, searched and refined: the refinement works in its
  // workspace and writes into the row's storage.
  struct Case {
    const char* name;
    int points;
    refine::Options refine;
    SearchMode search = SearchMode::exact;
  };
  refine::Options profile_intervals;
  profile_intervals.intervals = refine::IntervalMethod::profile;
  refine::Options all_free;
  all_free.free_relief = all_free.free_axmax = true;
  for (const Case& c : {Case{"short profiles", 12, {}}, Case{"long profiles", 600, {}},
                        Case{"profile intervals", 40, profile_intervals}, Case{"RELIEF and AXMAX free", 40, all_free},
                        Case{"--search none", 40, {}, SearchMode::none},
                        Case{"--search none, long profiles", 600, {}, SearchMode::none}}) {
    SCOPED_TRACE(c.name);
    const std::vector<ProfileInput> profiles = cones(8, c.points);
    clock::SystemTime clock;
    FitWorkspace workspace;
    refine::Workspace refinement;
    RowOptions options;
    options.refine = c.refine;
    options.search = c.search;
    options.time_source = &clock;
    options.workspace = &workspace;
    options.refinement_workspace = &refinement;
    ProfileResult row;
    fit_row(profiles.front(), options, row);
    ASSERT_TRUE(row.refined.ok) << row.refined.failure;
    for (std::size_t i = 1; i < profiles.size(); ++i) {
      const long before = tarnfit::testing::allocations;
      fit_row(profiles[i], options, row);
      const long made = tarnfit::testing::allocations - before;
      EXPECT_TRUE(row.refined.ok && row.refined.standard_error.expo && row.refined.interval.scale)
          << i << ": " << joined_flags(row.flags);
      EXPECT_EQ(made, 0) << "profile " << i << " (" << joined_flags(row.flags) << ")";
    }
    // Without the refinement's workspace, every refinement makes its storage
    // anew.
    options.refinement_workspace = nullptr;
    const long before = tarnfit::testing::allocations;
    fit_row(profiles.back(), options, row);
    EXPECT_GT(tarnfit::testing::allocations, before);
  }
}

TEST(BatchAllocations, NoneForAPythonFitAfterTheFirstInTheSameStorage) {
  // fit() and fit_many(): each thread fits in its scratch, into an outcome
  // (the row and the residuals) whose storage it reuses.
  for (const SearchMode search : {SearchMode::exact, SearchMode::none}) {
    SCOPED_TRACE(search == SearchMode::exact ? "exact" : "none");
    const std::vector<ProfileInput> profiles = cones(8, 40);
    clock::SystemTime clock;
    RowOptions options;
    options.search = search;
    options.time_source = &clock;
    python::FitScratch scratch;
    python::FitOutcome outcome;
    python::fit_profile(profiles.front().name, profiles.front().profile, options, scratch, outcome);
    ASSERT_TRUE(outcome.row.refined.ok) << outcome.row.refined.failure;
    for (std::size_t i = 1; i < profiles.size(); ++i) {
      const long before = tarnfit::testing::allocations;
      python::fit_profile(profiles[i].name, profiles[i].profile, options, scratch, outcome);
      const long made = tarnfit::testing::allocations - before;
      EXPECT_TRUE(outcome.row.refined.ok && outcome.residuals.size() == profiles[i].profile.distance.size()) << i;
      EXPECT_EQ(made, 0) << "profile " << i << " (" << joined_flags(outcome.row.flags) << ")";
    }
    // The same result as a fit in storage of its own.
    const python::FitOutcome alone = python::fit_profile(profiles.back().name, profiles.back().profile, options);
    EXPECT_EQ(alone.residuals, outcome.residuals);
    EXPECT_EQ(alone.row.refined.misfit, outcome.row.refined.misfit);
  }
}

}  // namespace
}  // namespace tarnfit::batch
