// No heap allocation during the search. This program replaces the global
// operator new and, outside the sanitizer build, malloc and its kin, counting
// every allocation; so it is a test program of its own (its file name is kept
// out of the main test program's *_test.cpp pattern).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>

#include "clock/clock.h"
#include "driver/run.h"
#include "io/files.h"
#include "model/adapters.h"
#include "model/fcn.h"
#include "search/evol.h"
#include "search/random.h"
#include "support/scratch_dir.h"

namespace {
long allocations = 0;

void* counted(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* counted_aligned(std::size_t size, std::align_val_t alignment) {
  ++allocations;
  const auto align = static_cast<std::size_t>(alignment);
  if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return counted_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return counted_aligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if TARNFIT_COUNT_MALLOC
// The C library's own allocations (the time zone, stdio buffers) are counted
// too, through its exported allocator.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  ++allocations;
  return __libc_realloc(p, size);
}
}
#endif

namespace tarnfit {
namespace {

using testing::InDirectory;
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
    {
      const InDirectory in_dir(dir.path());
      driver::reset_shared_state();
      EXPECT_EQ(driver::run_program(driver::kBuiltInSettings, clock, stderr, null_console), driver::kExitNormal);
    }
    std::fclose(null_console);
    EXPECT_GT(clock.readings(), 10);  // a cycle end reads the clock
    EXPECT_EQ(clock.allocations_between_first_and_last(), 0);
  }
}

TEST(SearchAllocations, NoneFromTheEntryOfTheSearchToItsReturn) {
  // The evolution strategy with the routines the stage sequence gives it: the
  // objective adapter over the profile read by the first call of fcn, the
  // constraint adapter, the run clock on the system clock, z and r.
  for (const char* profile : kProfiles) {
    SCOPED_TRACE(profile);
    ScratchDir dir;
    testing::write_file(dir.file("tarnfit.inp"), testing::read_file(source_file(profile)));
    driver::reset_shared_state();
    io::InputFile input(dir.file("tarnfit.inp"));
    input.read_title();
    driver::ParameterTable table;
    table.best_point[0] = input.read_value("RELIEF start value");
    table.best_point[1] = input.read_value("AXMAX start value");
    driver::build_parameter_table(table);
    std::array<float, 4> trial_point{};
    std::FILE* null_console = std::fopen("/dev/null", "w");
    ASSERT_NE(null_console, nullptr);
    io::Console console(null_console);
    io::ListingFile listing(dir.file("tarnfit.lst"));
    double misfit = 0.0;
    model::fcn(4, misfit, table.start_point_dp, model::kModeFirstCall, model::FitIo{&input, &listing, &console});
    model::flag.mode = model::kModeEvaluate;

    clock::SystemTime system_time;
    const clock::RunClock run_clock(clock::ClockIo{&system_time, &listing, &console});
    model::Objective objective(model::FitIo{&input, &listing, &console});
    auto constraint = [](std::int32_t j, std::int32_t n, std::span<const float> x) { return model::g(j, n, x); };
    auto normal = [](float sigma, auto& source) { return search::z(sigma, source); };
    auto uniform = [](float d) { return search::r(d); };
    std::int32_t status = 0;
    float best_value = 0.0f;
    const long before = allocations;
    search::evol(4, 4, status, 1, 5, 60.0f, 0.00001f, 0.00001f, 0.01f, 0.0001f, 0.85f, best_value, table.best_point,
                 table.step_sizes, trial_point, objective, constraint, run_clock, normal, uniform);
    const long during = allocations - before;
    EXPECT_EQ(status, search::kEvolConverged);
    EXPECT_GT(model::savit.npass, 300);
    EXPECT_EQ(during, 0);
    console.finish();
    std::fclose(null_console);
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
