// tarnfit-batch and tarnfit-profile run as shards and merged, as the tasks of a
// job array and the job after them run them: the merge of N parts is the
// output of one process, byte for byte, and a set of parts that is not the
// whole of one run is refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tarnfit::shard {
namespace {

using testing::file_exists;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;

const std::string kExamples = TARNFIT_EXAMPLES_DIR;

ProcessResult batch(const std::string& dir, const std::vector<std::string>& arguments) {
  return run_program(TARNFIT_BATCH_BINARY, dir, arguments);
}
ProcessResult profile(const std::string& dir, const std::vector<std::string>& arguments) {
  return run_program(TARNFIT_PROFILE_BINARY, dir, arguments);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The runs compared: a long table (96 profiles of the hill field, a
// tarnfit.inp, the cone field's 10 profiles; 107 profiles of three inputs)
// for tarnfit-batch, the hill field's 6 hills for tarnfit-profile.
class Shards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    const ProcessResult made =
        profile(dir_->path(), {kExamples + "/hill-field/field-utm.tif", "--centres",
                               kExamples + "/hill-field/hills-utm.csv", "--azimuths", "16", "-o", "hills.csv"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    std::string cones = read_file(kExamples + "/cone-field.csv");
    cones.replace(0, cones.find('\n'), "profile,distance,elevation");
    testing::write_file(dir_->file("cones.csv"), cones);
    testing::write_file(dir_->file("worked.inp"), read_file(kExamples + "/worked-example.inp"));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static const std::vector<std::string>& batch_arguments() {
    static const std::vector<std::string> arguments{"--profile-column", "profile", "hills.csv", "worked.inp",
                                                    "cones.csv"};
    return arguments;
  }
  static const std::vector<std::string>& profile_arguments() {
    static const std::vector<std::string> arguments{kExamples + "/hill-field/field-utm.tif", "--centres",
                                                    kExamples + "/hill-field/hills-utm.csv"};
    return arguments;
  }
  // Runs `program` as part k of n for k = 1..n, each output into its own file.
  static std::vector<std::string> run_shards(bool is_batch, int n, const std::string& stem,
                                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> outputs;
    for (int k = 1; k <= n; ++k) {
      const std::string output = stem + "-" + std::to_string(k) + "-of-" + std::to_string(n) + ".csv";
      const std::vector<std::string> arguments =
          joined(joined(is_batch ? batch_arguments() : profile_arguments(), extra),
                 {"--shard", std::to_string(k) + "/" + std::to_string(n), "-o", output});
      const ProcessResult run = is_batch ? batch(dir_->path(), arguments) : profile(dir_->path(), arguments);
      // The cone field's row for a cell without a value has no error; every row is fitted.
      EXPECT_EQ(run.exit_status, 0) << output << ": " << run.err;
      outputs.push_back(output);
    }
    return outputs;
  }

  static std::unique_ptr<ScratchDir> dir_;
};
std::unique_ptr<ScratchDir> Shards::dir_;

TEST_F(Shards, MergedPartsAreTheOneProcessOutputByteForByte) {
  const ProcessResult whole_batch = batch(dir_->path(), batch_arguments());
  ASSERT_EQ(whole_batch.exit_status, 0) << whole_batch.err;
  const ProcessResult whole_profile = profile(dir_->path(), profile_arguments());
  ASSERT_EQ(whole_profile.exit_status, 0) << whole_profile.err;
  ASSERT_GT(whole_batch.out.size(), 10000u);
  for (const int n : {1, 3, 7}) {
    for (const bool is_batch : {true, false}) {
      const std::string stem = std::string(is_batch ? "batch" : "profile") + "-n" + std::to_string(n);
      // Threads differ between the parts: the rows do not depend on them.
      const std::vector<std::string> parts = run_shards(
          is_batch, n, stem, is_batch ? std::vector<std::string>{"-j", std::to_string(n)} : std::vector<std::string>{});
      const std::string merged = stem + "-merged.csv";
      const ProcessResult merge = is_batch ? batch(dir_->path(), joined({"--merge", "-o", merged}, parts))
                                           : profile(dir_->path(), joined({"--merge", "-o", merged}, parts));
      ASSERT_EQ(merge.exit_status, 0) << stem << ": " << merge.err;
      EXPECT_TRUE(read_file(dir_->file(merged)) == (is_batch ? whole_batch.out : whole_profile.out))
          << stem << ": the merge is not the one-process output";
      // Standard output, too.
      const ProcessResult to_stdout = is_batch ? batch(dir_->path(), joined({"--merge"}, parts))
                                               : profile(dir_->path(), joined({"--merge"}, parts));
      EXPECT_TRUE(to_stdout.out == (is_batch ? whole_batch.out : whole_profile.out)) << stem;
    }
  }
}

TEST_F(Shards, APartHoldsItsProfilesNamedByTheOriginalInput) {
  const std::vector<std::string> parts = run_shards(true, 3, "named");
  const std::string second = read_file(dir_->file(parts[1]));
  // 107 profiles: parts of 35, 36 and 36; the second begins at profile 36,
  // the 36th of hills.csv, whose first record is on line 1 + 35 * (its samples).
  EXPECT_EQ(second.substr(0, second.find('\n')),
            "# tarnfit-batch shard=2/3 run=" + second.substr(second.find("run=") + 4, 16) +
                " first=36 count=36 total=107 items=profiles");
  EXPECT_NE(second.find("\nH5/az067.5,H5/az067.5,"), std::string::npos) << "not the 36th profile";
  EXPECT_NE(second.find(",hills.csv,"), std::string::npos);
  EXPECT_EQ(second.find("shard-"), std::string::npos);
  const std::string third = read_file(dir_->file(parts[2]));
  EXPECT_NE(third.find("\nworked.inp,"), std::string::npos) << "the tarnfit.inp between the tables";
  EXPECT_NE(third.find(",cones.csv,2,"), std::string::npos) << "the cones' first record, on line 2";
}

TEST_F(Shards, TheMergeRefusesPartsThatAreNotTheWholeOfOneRun) {
  const std::vector<std::string> p = run_shards(true, 3, "refused");
  const std::vector<std::string> other = run_shards(true, 3, "other", {"--free", "relief"});
  const std::string whole = "whole.csv";
  ASSERT_EQ(batch(dir_->path(), joined(batch_arguments(), {"-o", whole})).exit_status, 0);
  std::string cut = read_file(dir_->file(p[1]));
  testing::write_file(dir_->file("cut.csv"), cut.substr(0, cut.size() - 30));  // a killed task's output
  struct Case {
    const char* what;
    std::vector<std::string> parts;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a part missing", {p[0], p[2]}, "part 2/3 of run "},
      {"the last part missing", {p[0], p[1]}, "part 3/3 of run "},
      {"a part doubled", {p[0], p[1], p[1], p[2]}, p[1] + ": part 2/3 is given twice"},
      {"parts out of order", {p[0], p[2], p[1]}, p[2] + ": part 3/3 is given in place 2"},
      {"a part of another run", {p[0], other[1], p[2]}, "the shards are not of one run"},
      {"an unfinished part", {p[0], "cut.csv", p[2]}, "cut.csv: part 2/3 has no last line"},
      {"not a shard", {p[0], whole, p[2]}, whole + ": not a shard output of tarnfit-batch"},
      {"no such file", {p[0], "nowhere.csv", p[2]}, "nowhere.csv: cannot read"},
  };
  for (const Case& c : cases) {
    const ProcessResult merge = batch(dir_->path(), joined({"--merge", "-o", "merged.csv"}, c.parts));
    EXPECT_EQ(merge.exit_status, 2) << c.what;
    EXPECT_NE(merge.err.find(c.message), std::string::npos) << c.what << ": " << merge.err;
    EXPECT_TRUE(merge.out.empty()) << c.what;
    EXPECT_FALSE(file_exists(dir_->file("merged.csv"))) << c.what << ": an output made for a refused merge";
  }
  // The merge takes no option of a run, and a shard output is made by the
  // program that merges it.
  EXPECT_NE(batch(dir_->path(), joined({"--merge", "-j", "2"}, p)).err.find("not --jobs"), std::string::npos);
  const std::vector<std::string> hills = run_shards(false, 2, "hills");
  const ProcessResult wrong_program = profile(dir_->path(), joined({"--merge"}, p));
  EXPECT_NE(wrong_program.err.find("not a shard output of tarnfit-profile"), std::string::npos) << wrong_program.err;
  const ProcessResult hills_missing = profile(dir_->path(), {"--merge", "-o", "hills.merged", hills[1]});
  EXPECT_EQ(hills_missing.exit_status, 2);
  EXPECT_NE(hills_missing.err.find("part 1/2 of run"), std::string::npos) << hills_missing.err;
  EXPECT_FALSE(file_exists(dir_->file("hills.merged")));
}

// A name given to two profiles: the second's files are NAME~2 in a part as in
// the whole run, though the part does not hold the first.
TEST_F(Shards, APartNamesItsListingsAsTheWholeRunDoes) {
  testing::write_file(dir_->file("twice.csv"),
                      "profile,distance,elevation\nA,0,10\nA,10,5\nA,20,0\nB,0,10\nB,10,5\nB,20,1\n"
                      "A,0,9\nA,10,4\nA,20,0\n");
  const ProcessResult part = batch(
      dir_->path(), {"--profile-column", "profile", "--listings", "part-listings", "--shard", "2/2", "twice.csv"});
  ASSERT_EQ(part.exit_status, 0) << part.err;
  for (const char* name : {"B.lst", "A~2.lst", "A~2.inp"}) {
    EXPECT_TRUE(file_exists(dir_->file(std::string("part-listings/") + name))) << name;
  }
  EXPECT_FALSE(file_exists(dir_->file("part-listings/A.lst")));
}

TEST_F(Shards, StandardInputAndJsonAreRefusedForAShard) {
  const ProcessResult from_stdin = batch(dir_->path(), {"--shard", "1/2", "-"});
  EXPECT_EQ(from_stdin.exit_status, 2);
  EXPECT_NE(from_stdin.err.find("--shard: standard input (-) cannot be cut into shards"), std::string::npos);
  const ProcessResult json = batch(dir_->path(), {"--shard", "1/2", "--format", "json", "worked.inp"});
  EXPECT_EQ(json.exit_status, 2);
  EXPECT_NE(json.err.find("--shard: a shard output is CSV"), std::string::npos) << json.err;
  const ProcessResult bad = profile(dir_->path(), joined(profile_arguments(), {"--shard", "3/2"}));
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("--shard: \"3/2\" is not K/N"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace tarnfit::shard
