// No heap allocation in the steady state of a batch worker: once a thread has
// fitted a profile as long as the next one, the next one's row is made in the
// storage of the last. Counts every allocation (counting_allocator.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "alloc/counting_allocator.h"
#include "batch/inputs.h"
#include "batch/output.h"
#include "batch/row.h"
#include "batch/runner.h"
#include "clock/clock.h"
#include "python/fits.h"
#include "support/scratch_dir.h"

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

// An export of `count` profiles of `points` points each, with long names and
// hills, of a few shapes in turn: cones, cones with a summit away from the
// first distance, rising profiles (their points from the far end first),
// profiles with records without a number between their points, profiles
// whose hill is quoted, and two whose rows are
// errors: a flat profile and one of two points. They share one length, so
// that the refinement's grid has the same nodes for all.
std::string profile_export(int count, int points) {
  std::string text = "profile,hill,distance,elevation\n";
  char record[200];
  for (int c = 0; c < count; ++c) {
    const int shape = c % 7;
    const double expo = 0.8 + 0.05 * (c % 17), scale = 260.0 + 9.0 * (c % 23), axmax = 900.0;
    const auto write = [&](const char* height) {
      const char* const hill = shape == 4 ? "\"hill %05d, \"\"north\"\"\"" : "hill number %05d of the field";
      const int name =
          std::snprintf(record, sizeof record, "profile of hill %05d at azimuth %03d,", c / 8, 45 * (c % 8));
      const int place = std::snprintf(record + name, sizeof record - static_cast<std::size_t>(name), hill, c / 8);
      text.append(record, static_cast<std::size_t>(name + place));
      text += ',';
      text += height;
      text += '\n';
    };
    for (int i = 0; i < (shape == 6 ? 2 : points); ++i) {
      const double x = axmax * (shape == 2 ? points - 1 - i : i) / (points - 1);
      double z = 400.0 + 90.0 * (1 - std::pow(x / axmax, expo)) / (1 + std::pow(x / scale, expo)) +
                 0.4 * std::sin(3.0 * i + c);
      if (shape == 1 && i < points / 4) z -= 30.0 * (points / 4 - i);
      if (shape == 2) z = 400.0 + 0.1 * x + 0.4 * std::sin(3.0 * i + c);
      if (shape == 5) z = 400.0;
      char point[64];
      std::snprintf(point, sizeof point, "%.9g,%.9g", x, z);
      write(point);
      if (shape == 3 && i % 9 == 4) write("-,");
    }
  }
  return text;
}

// A fixed clock for the fits that holds each fitting thread at its
// `calls`-th reading until `threads` threads have come that far (or a while
// has passed): every thread's storage has then served a few profiles early,
// however the system schedules the threads.
class WarmingClock final : public clock::LocalTimeSource {
 public:
  WarmingClock(int threads, int calls) : threads_(threads), calls_(calls) {}
  clock::PlatformTime now() override {
    thread_local int calls_here = 0;
    if (++calls_here == calls_) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      all_arrived_.notify_all();
      all_arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= threads_; });
    }
    return time_.now();
  }

 private:
  const int threads_;
  const int calls_;
  int arrived_ = 0;
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  tarnfit::testing::RawTime time_{"20260101", "120000.000"};
};

TEST(BatchAllocations, NoneForAProfileReadFittedAndWrittenAfterTheFirstFew) {
  // The whole batch: each profile read into a slot whose storage it keeps,
  // fitted in its worker's storage, its row's text made there; on one thread
  // and on several, as CSV and as JSON Lines.
  testing::ScratchDir dir;
  struct Case {
    const char* name;
    int threads;
    Format format;
    std::uint64_t part_bytes = 0;  // of the parts read on a thread of their own (0: by the file's size)
  };
  for (const Case& c :
       {Case{"-j 1, CSV", 1, Format::csv}, Case{"-j 1, JSON Lines", 1, Format::json}, Case{"-j 3, CSV", 3, Format::csv},
        Case{"-j 3, JSON Lines", 3, Format::json}, Case{"-j 4, a part for each profile", 4, Format::csv, 100}}) {
    SCOPED_TRACE(c.name);
    // Rows after which nothing more is allocated: each slot of the window has
    // held every shape a few times.
    const std::size_t settled = std::max<std::size_t>(400, 8 * kWindowPerThread * static_cast<std::size_t>(c.threads));
    const std::size_t profiles = settled + 300;
    const std::string input = dir.file("profiles.csv");
    testing::write_file(input, profile_export(static_cast<int>(profiles), 30));
    BatchOptions options;
    options.threads = c.threads;
    options.read_part_bytes = c.part_bytes;
    options.read.profile_column = "profile";
    options.row_format = c.format;
    WarmingClock clock(c.threads, 12);
    options.row.time_source = &clock;
    std::vector<long> counted;  // the allocations so far as each row is written
    counted.reserve(profiles);
    const BatchSummary summary = run_batch({input}, options, [&](const ProfileResult&, const std::string&) {
      counted.push_back(tarnfit::testing::allocations);
    });
    ASSERT_EQ(summary.rows, static_cast<long>(profiles));
    const long errors = static_cast<long>(2 * (profiles / 7) + (profiles % 7 == 6 ? 1 : 0));  // shapes 5 and 6
    EXPECT_EQ(summary.errors, errors);
    ASSERT_EQ(counted.size(), profiles);
    const auto settled_at = counted.begin() + static_cast<std::ptrdiff_t>(settled);
    const auto first = std::adjacent_find(settled_at, counted.end(), std::not_equal_to<>());
    EXPECT_EQ(counted.back() - *settled_at, 0)
        << "the first before row " << (first - counted.begin() + 1) << " of " << profiles;
  }
}

}  // namespace
}  // namespace tarnfit::batch
