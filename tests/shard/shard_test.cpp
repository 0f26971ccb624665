/*
 * Checks the arithmetic and text that shards rest on, without running a program. The ranges of all
 * parts have to tile the items, and the option text has to give a valid part or a ShardError. A
 * stamp has to survive being written and read back, and a run key has to tell apart lists of
 * pieces that merely look alike.
 */
#include "shard/shard.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tarnfit::shard {
namespace {

TEST(ShardParts, AreContiguousInOrderAndDifferInSizeByOneAtMost) {
  // Half of long's maximum: a bound computed as total * k would already overflow at k = 3.
  const long huge = std::numeric_limits<long>::max() / 2;
  for (const auto& [total, parts] : std::vector<std::pair<long, long>>{
           {0, 1}, {0, 3}, {1, 1}, {2, 3}, {6, 7}, {7, 7}, {97, 3}, {107, 7}, {1000, 1}, {huge, 7}, {huge, 1000000}}) {
    long next = 0, smallest = std::numeric_limits<long>::max(), largest = 0;
    for (long k = 1; k <= parts; ++k) {
      const Range range = part_range({k, parts}, total);
      // Starting where the previous part ended rules out gaps and overlaps; reaching total after
      // the loop rules out a lost tail.
      ASSERT_EQ(range.first, next) << "part " << k << "/" << parts << " of " << total;
      ASSERT_LE(range.first, range.end);
      smallest = std::min(smallest, range.end - range.first);
      largest = std::max(largest, range.end - range.first);
      next = range.end;
    }
    EXPECT_EQ(next, total) << parts << " parts of " << total;
    EXPECT_LE(largest - smallest, 1) << parts << " parts of " << total;
  }
}

TEST(ShardParts, TheOptionTakesKOfNFromOne) {
  EXPECT_EQ(parse_shard("1/1"), (Shard{1, 1}));
  EXPECT_EQ(parse_shard("3/7"), (Shard{3, 7}));
  EXPECT_EQ(parse_shard("7/7"), (Shard{7, 7}));
  // K outside 1..N, N of 0 or above 1000000, and stray characters on either side all have to be
  // refused, with the text quoted as given.
  for (const char* wrong : {"0/3", "4/3", "3", "/3", "3/", "a/3", "1/3x", " 1/3", "-1/3", "1/1000001", "1/0", ""}) {
    try {
      parse_shard(wrong);
      ADD_FAILURE() << wrong << " taken";
    } catch (const ShardError& error) {
      EXPECT_NE(std::string(error.what()).find("--shard: \"" + std::string(wrong) + "\" is not K/N"), std::string::npos)
          << error.what();
    }
  }
}

TEST(ShardStamp, ReadsBackWhatIsWrittenAndNothingElse) {
  const Stamp stamp{"tarnfit-batch", {2, 7}, "5f3a9c0d12e4b6a8", {143, 286}, 1000, "profiles"};
  const std::string line = stamp_line(stamp);
  EXPECT_EQ(line, "# tarnfit-batch shard=2/7 run=5f3a9c0d12e4b6a8 first=144 count=143 total=1000 items=profiles\n");
  EXPECT_EQ(end_line(stamp), "# end of tarnfit-batch shard=2/7 run=5f3a9c0d12e4b6a8\n");
  // The range is half-open and counts from 0, so {143, 286} is written as first=144 count=143. The
  // reader takes the line without its newline.
  const std::optional<Stamp> read = parse_stamp(line.substr(0, line.size() - 1));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->program, stamp.program);
  EXPECT_EQ(read->shard, stamp.shard);
  EXPECT_EQ(read->run, stamp.run);
  EXPECT_EQ(read->range, stamp.range);
  EXPECT_EQ(read->total, stamp.total);
  EXPECT_EQ(read->items, stamp.items);
  for (const char* other : {"profile,title,points", "# tarnfit-batch shard=2/7 run=x first=144 count=143 total=1000",
                            "# tarnfit-batch shard=8/7 run=x first=1 count=0 total=0 items=profiles",
                            "# tarnfit-batch shard=1/1 run=x first=0 count=0 total=0 items=profiles",
                            "#  tarnfit-batch shard=1/1 run=x first=1 count=0 total=0 items=profiles", ""}) {
    EXPECT_FALSE(parse_stamp(other)) << other;
  }
}

// The pieces "--base", "min" and the single piece "--basemin" hold the same characters, so the key
// has to depend on where pieces end.
TEST(ShardRunKey, ChangesWithEveryPieceAndItsBoundaries) {
  const std::string key = RunKey().add("--base").add("min").text();
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key, RunKey().add("--base").add("min").text());
  EXPECT_NE(key, RunKey().add("--base").add("last").text());
  EXPECT_NE(key, RunKey().add("--basemin").text());
  EXPECT_NE(key, RunKey().add("--base").add("mi").add("n").text());
}

}  // namespace
}  // namespace tarnfit::shard
