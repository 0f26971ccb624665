// The input file is read in blocks as its records come; the text held in memory
// is read whole. Both must give the same profile or the same error, wherever a
// block ends: within a token, between a carriage return and its line end,
// right before a comma.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/fit.h"
#include "io/errors.h"
#include "support/scratch_dir.h"

namespace tarnfit::testing {
namespace {

// The outcome of reading: the profile's values, or the error's message.
std::string outcome(auto&& read) {
  try {
    const Profile profile = read();
    std::string text = profile.title + "|" + std::to_string(profile.relief) + "|" + std::to_string(profile.axmax);
    for (std::size_t i = 0; i < profile.distance.size(); ++i) {
      text += "|" + std::to_string(profile.distance[i]) + "," + std::to_string(profile.height[i]);
    }
    return text;
  } catch (const io::FileError& error) {
    return std::string("error: ") + error.what();
  }
}

TEST(RecordReader, TheFileInBlocksReadsAsTheTextHeldWhole) {
  constexpr std::size_t kBlock = 1 << 16;  // the reader's block
  // Record bodies that put each kind of byte at the end of a block, one after
  // another, as the title's length moves them.
  const std::vector<std::string> tails = {
      "150.0\r\n2000.0\r\n heading\r\n0 150\r\n500,\t140\r\n1000 , 110 junk\r\n1500\r\n60\r\n2000 0",
      "150.0\r\n2000.0\n\n\nheading\r\r\n0.5e1 1.5D+2\r\n",
      "150.0\n2000.0\nheading\n0 150\n500 1\r4\n",    // a carriage return inside a value
      "150.0\n2000.0\nheading\n0 150\n500 ,, 140\n",  // an empty value before a comma
      "150.0\n2000.0\nheading\n0 150\n123456789012345678901234567890e-20 1\n",
  };
  ScratchDir dir;
  for (const std::string& tail : tails) {
    for (std::size_t title = kBlock - 40; title < kBlock + 2; ++title) {
      const std::string input = std::string(title, 'T') + "\n" + tail;
      SCOPED_TRACE("title of " + std::to_string(title) + " bytes before " + tail.substr(0, 20));
      write_file(dir.file("tarnfit.inp"), input);
      const std::string from_text = outcome([&] { return read_inp(input); });
      const std::string from_file = outcome([&] { return read_inp_file(dir.file("tarnfit.inp")); });
      ASSERT_EQ(from_file, from_text);
    }
  }
}

}  // namespace
}  // namespace tarnfit::testing
