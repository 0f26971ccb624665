// A parted reader that cannot be made closes its file: an allocation that
// fails at each place in turn while the file is opened, its layout read and
// its first parts planned leaves no descriptor open (counting_allocator.cpp
// fails the allocation asked for).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "alloc/counting_allocator.h"
#include "batch/inputs.h"

namespace tarnfit::batch {
namespace {

// A file in a folder of its own, removed with it.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnfit-parted-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    dir_ = pattern;
    std::ofstream(path()) << text;
  }
  ~ScratchFile() { std::filesystem::remove_all(dir_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path() const { return dir_ + "/cones.csv"; }

 private:
  std::string dir_;
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(PartedInputFaults, AReaderThatCannotBeMadeLeavesNoDescriptorOpen) {
  std::string table = "profile,distance,elevation\n";
  for (int p = 0; p < 400; ++p) {
    for (int i = 0; i < 5; ++i) table += "p" + std::to_string(p) + "," + std::to_string(10 * i) + ",7\n";
  }
  const ScratchFile file(table);
  const std::string path = file.path();
  ReadOptions options;
  options.profile_column = "profile";

  // The allocations of making one and letting it go; each fails in turn.
  const long first = testing::allocations.load();
  open_input_in_parts(path, options, 2, 512);
  const long count = testing::allocations.load() - first;
  int failures = 0;
  for (long k = 1; k <= count; ++k) {
    const std::size_t before = open_descriptors();
    try {
      testing::failing_allocation.store(testing::allocations.load() + k);
      // Made and gone again, with its threads' work (which may meet the failure instead).
      open_input_in_parts(path, options, 2, 512);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    testing::failing_allocation.store(0);
    ASSERT_EQ(open_descriptors(), before) << "allocation " << k << " of " << count << " failed";
  }
  EXPECT_GT(failures, 10) << count << " allocations";
}

}  // namespace
}  // namespace tarnfit::batch
