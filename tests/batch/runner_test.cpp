// The batch over many inputs: the same rows in the order of the inputs on any
// number of threads, errors as rows, cancelling, and the names of the files.
#include "batch/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/output.h"
#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

// A table of `count` cones of different shapes, one profile each.
std::string cone_table(int count) {
  std::string text = "cone;distance;elevation\n";
  for (int c = 0; c < count; ++c) {
    // Cone 0 gets exponent 0.8, scale 300 and length 1000; cone 13 gets 6.0, 2250 and 1650, so no
    // two profiles of a table have the same shape.
    const double expo = 0.8 + 0.4 * c, scale = 300.0 + 150.0 * c, axmax = 1000.0 + 50.0 * c;
    // Both ends are included, so cone c has 21 + c points: cone 0 runs from 0 to 1000 in steps of
    // 50.
    for (int i = 0; i <= 20 + c; ++i) {
      const double x = axmax * i / (20 + c);
      // Without the sine the height falls from 580 at x = 0 to 500 at x = axmax, where the
      // numerator is zero. The sine adds a misfit of at most 0.5 that is the same on every run, so
      // rows can be compared as text.
      const double z = 500.0 + 80.0 * (1 - std::pow(x / axmax, expo)) / (1 + std::pow(x / scale, expo)) +
                       0.5 * std::sin(7.0 * i + c);
      text += "c" + std::to_string(c) + ";" + std::to_string(x) + ";" + std::to_string(z) + "\n";
    }
  }
  return text;
}

// What one run gave. rows[i] and names[i] come from the same call of the row callback.
struct Batch {
  BatchSummary summary;
  std::vector<std::string> rows;
  std::vector<std::string> names;
};

// Takes the options by value, so forcing the row format here leaves the caller's copy as it was.
Batch run(const std::vector<std::string>& inputs, BatchOptions options) {
  Batch batch;
  options.row_format = Format::csv;
  // The callback appends to plain vectors without a lock, so it relies on run_batch handing over
  // one row at a time.
  batch.summary = run_batch(inputs, options, [&](const ProfileResult& row, const std::string& text) {
    EXPECT_EQ(text, row_text(Format::csv, row_fields(row)));
    batch.rows.push_back(text);
    batch.names.push_back(row.profile);
  });
  return batch;
}

TEST(RunBatch, SameRowsInTheOrderOfTheInputsOnAnyThreads) {
  testing::ScratchDir dir;
  testing::write_file(dir.file("cones.csv"), cone_table(14));
  testing::write_file(dir.file("empty.csv"), "");
  testing::write_file(dir.file("hill.inp"),
                      testing::read_file(std::string(TARNFIT_EXAMPLES_DIR) + "/worked-example.inp"));
  // hill.inp stands first and last: an input given twice must give two rows, and a failed file
  // between them must not stop the batch.
  const std::vector<std::string> inputs = {dir.file("hill.inp"), dir.file("cones.csv"), dir.file("missing.csv"),
                                           dir.file("empty.csv"), dir.file("hill.inp")};
  BatchOptions options;
  options.read.profile_column = "cone";
  options.threads = 1;
  const Batch one = run(inputs, options);
  options.threads = 7;
  const Batch seven = run(inputs, options);
  // The table read in parts of a few records on threads of their own.
  options.read_part_bytes = 97;
  const Batch parts = run(inputs, options);
  // One row for each hill.inp, 14 for the cones and one for each of the two bad files: 2 + 14 + 2
  // = 18. This is an ASSERT because rows 15 and 16 are indexed below.
  ASSERT_EQ(one.rows.size(), 18u);
  EXPECT_EQ(seven.rows, one.rows);
  EXPECT_EQ(parts.rows, one.rows);
  EXPECT_EQ(one.summary.rows, 18);
  // Error rows count in summary.rows as well as in summary.errors.
  EXPECT_EQ(one.summary.errors, 2);
  EXPECT_FALSE(one.summary.cancelled);
  // A table's profiles go by their value in the profile column; the .inp file and the files that
  // failed go by their path.
  std::vector<std::string> names{dir.file("hill.inp")};
  for (int c = 0; c < 14; ++c) names.push_back("c" + std::to_string(c));
  names.insert(names.end(), {dir.file("missing.csv"), dir.file("empty.csv"), dir.file("hill.inp")});
  EXPECT_EQ(one.names, names);
  // Row 0 is hill.inp and rows 1 to 14 are the cones, so the missing file is row 15 and the empty
  // one row 16.
  EXPECT_NE(one.rows[15].find("cannot open: No such file or directory"), std::string::npos);
  EXPECT_NE(one.rows[16].find("the file is empty"), std::string::npos);
}

// The system clock, noting the threads that read it.
class ThreadsOfTheClock final : public clock::LocalTimeSource {
 public:
  clock::PlatformTime now() override {
    {
      // Fits on several threads may read the clock at once. The lock covers the insertion only and
      // is released before the system clock is read.
      const std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    return system_time_.now();
  }
  // Reads the set without the lock, so call it only once the batch has returned.
  std::set<std::thread::id> threads() const { return threads_; }

 private:
  clock::SystemTime system_time_;
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

TEST(RunBatch, FitsOnAsManyThreadsAsAskedAndOneIsTheCallersOwn) {
  testing::ScratchDir dir;
  testing::write_file(dir.file("cones.csv"), cone_table(12));
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    ThreadsOfTheClock clock;
    BatchOptions options;
    options.read.profile_column = "cone";
    options.threads = threads;
    // The options keep only a pointer, so the clock has to outlive the run.
    options.row.time_source = &clock;
    const Batch batch = run({dir.file("cones.csv")}, options);
    ASSERT_EQ(batch.rows.size(), 12u);
    const std::set<std::thread::id> used = clock.threads();
    if (threads == 1) {
      EXPECT_EQ(used, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      // Only an upper limit: one quick worker may take several of the 12 profiles before another
      // gets any.
      EXPECT_LE(used.size(), 3u);
      EXPECT_EQ(used.count(std::this_thread::get_id()), 0u);
    }
  }
}

TEST(RunBatch, CancelledBatchStopsWithoutFurtherRows) {
  testing::ScratchDir dir;
  testing::write_file(dir.file("cones.csv"), cone_table(6));
  // Set before the run starts, so not even the first profile may give a row.
  const std::atomic<bool> cancel{true};
  BatchOptions options;
  options.read.profile_column = "cone";
  options.threads = 3;
  options.row.cancel = &cancel;
  const Batch batch = run({dir.file("cones.csv")}, options);
  EXPECT_TRUE(batch.summary.cancelled);
  EXPECT_TRUE(batch.rows.empty());
}

TEST(ProgressLine, TheShareReadAndTimeLeftOnlyWithAKnownTotal) {
  struct Case {
    long done;
    double elapsed;
    std::uint64_t bytes;
    std::optional<std::uint64_t> total;
    const char* line;
  };
  // In the second case 500 profiles in 2 s make 250/s, and 1000 of 4000 bytes make 25%; the other
  // 3000 bytes at 500 bytes/s take 6 s. More bytes than the total still show 100%, no bytes read
  // yet show 0 s left, and a total of 0 counts as unknown.
  const Case cases[] = {
      {500, 2.0, 1000, std::nullopt, "tarnfit-batch: 500 profiles, 250/s"},
      {500, 2.0, 1000, 4000, "tarnfit-batch: 500 profiles, 250/s, 25% read, 6 s left"},
      {900, 3.0, 5000, 4000, "tarnfit-batch: 900 profiles, 300/s, 100% read, 0 s left"},
      {0, 1.5, 0, 4000, "tarnfit-batch: 0 profiles, 0/s, 0% read, 0 s left"},
      {7, 1.0, 0, 0, "tarnfit-batch: 7 profiles, 7/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.done, c.elapsed, c.bytes, c.total), c.line);
}

TEST(FileStem, PlainCharactersOfTheProfileOrFileName) {
  struct Case {
    std::string name, source, stem;
  };
  // Where name and source are the same path, the directory and the last extension go. Otherwise
  // each byte outside the plain set becomes an underscore: the two UTF-8 bytes of the accented
  // letter give two. A leading dot gets an underscore before it, and an empty name becomes a
  // single one.
  const Case cases[] = {
      {"data/field/cone7.inp", "data/field/cone7.inp", "cone7"},
      {"exports/ridge.profile.csv", "exports/ridge.profile.csv", "ridge.profile"},
      {"Cône 7/north", "field.csv", "C__ne_7_north"},
      {".hidden", "field.csv", "_.hidden"},
      {"", "field.csv", "_"},
      {"-", "-", "stdin"},
  };
  for (const Case& c : cases) {
    ProfileInput input;
    input.name = c.name;
    input.source = c.source;
    EXPECT_EQ(file_stem(input), c.stem) << c.name;
  }
}

}  // namespace
}  // namespace tarnfit::batch
