// The fit entry: a profile held in memory fitted exactly as the program fits its
// input file, with a run state of its own, so that runs repeat and run side by
// side on threads with the same bytes as alone.
#include "driver/fit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfenv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/errors.h"
#include "io/fields.h"
#include "io/record_writer.h"
#include "support/scratch_dir.h"

namespace tarnfit {
namespace {

namespace fs = std::filesystem;
using testing::FakeTime;
using testing::RawTime;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A reference input and the listing and console that the program writes for it.
struct Reference {
  std::string name;
  std::string input;
  std::string listing;
  std::string console;
};

Reference reference(const fs::path& input, const fs::path& outputs) {
  return {input.string(), read_file(input.string()), read_file((outputs / "tarnfit.lst").string()),
          read_file((outputs / "console.txt").string())};
}

const fs::path kGolden = TARNFIT_GOLDEN_DIR;
const fs::path kRecorded = fs::path(TARNFIT_SOURCE_DIR) / "tests/e2e/recorded";

// Every reference run: the reference runs, the recorded profiles and examples.
std::vector<Reference> references() {
  std::vector<Reference> all;
  for (const char* name : {"worked-example", "km-15pt", "long-70pt", "empty-points"}) {
    all.push_back(reference(kGolden / name / "tarnfit.inp", kGolden / name));
  }
  for (const char* name : {"hill-200", "hill-2000", "wide-range"}) {
    all.push_back(reference(kRecorded / "profiles" / name / "tarnfit.inp", kRecorded / "profiles" / name));
  }
  for (const char* name : {"steep-cinder-cone", "gentle-drumlin", "inselberg-km", "noisy-moraine-200pt"}) {
    all.push_back(
        reference(fs::path(TARNFIT_EXAMPLES_DIR) / (std::string(name) + ".inp"), kRecorded / "examples" / name));
  }
  return all;
}

FitResult fit_with_texts(const Profile& profile) { return fit(profile, FitOptions{.keep_texts = true}); }

TEST(Fit, FromMemoryGivesTheBytesOfTheProgramRunOnTheFile) {
  for (const Reference& ref : references()) {
    SCOPED_TRACE(ref.name);
    ScratchDir dir;
    write_file(dir.file("tarnfit.inp"), ref.input);
    const testing::ProcessResult program = testing::run_tarnfit(dir.path());
    ASSERT_EQ(program.exit_status, 0);
    const FitResult result = fit_with_texts(read_inp(ref.input));
    EXPECT_EQ(result.listing, read_file(dir.file("tarnfit.lst")));
    EXPECT_EQ(result.console, program.out);
    EXPECT_EQ(result.listing, ref.listing);
    EXPECT_EQ(result.console, ref.console);
  }
}

TEST(Fit, ResultIsWhatTheListingAndConsoleShow) {
  const Reference ref = reference(kGolden / "worked-example/tarnfit.inp", kGolden / "worked-example");
  const FitResult result = fit_with_texts(read_inp(ref.input));
  EXPECT_EQ(result.code, search::SearchCode::converged);
  EXPECT_EQ(result.message, "NORMAL RETURN");
  EXPECT_EQ(result.evaluations, 401);  // the console's last "NPASS= 401"
  EXPECT_NE(ref.console.find("(NPASS= 401)"), std::string::npos);
  // Rendered as the listing renders them, the values are the listing's.
  auto field = [](float value, int w, int d) {
    std::string text;
    io::append_fixed(text, value, w, d);
    return text;
  };
  EXPECT_NE(ref.listing.find("FUNCTION VALUE:" + field(result.misfit, 20, 5) + "\n"), std::string::npos);
  const char* const names[] = {"RELIEF  =", "AXMAX   =", "EXPO    =", "SCALE   ="};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string line = std::string(19, ' ') + names[i] + field(model::at(result.params, i), 15, 5) + "\n";
    EXPECT_NE(ref.listing.find(line), std::string::npos) << line;
  }

  // Without texts the same result, and no texts.
  const FitResult quiet = fit(read_inp(ref.input));
  EXPECT_TRUE(quiet.listing.empty());
  EXPECT_TRUE(quiet.console.empty());
  EXPECT_EQ(quiet.misfit, result.misfit);
  EXPECT_EQ(quiet.params, result.params);
  EXPECT_EQ(quiet.evaluations, result.evaluations);
}

// A sink that discards its records and counts those handed to it: every line
// that reaches it was rendered for nothing.
class CountingDiscard final : public io::RecordWriter {
 public:
  void record(std::string_view /*text*/) override { ++records; }
  bool discards() const override { return true; }
  int records = 0;
};

TEST(Fit, WithoutTextsGivesTheSameResultAndRendersNoLine) {
  // The built-in stages, and every stage (the random search to its time limit
  // on a clock that moves a second a reading, and the third stage's report).
  const driver::RunSettings settings_cases[] = {
      driver::kBuiltInSettings, {.random_search = true, .evolution_strategy = true, .third_stage = true}};
  for (const Reference& ref : references()) {
    const Profile profile = read_inp(ref.input);
    for (const driver::RunSettings& settings : settings_cases) {
      SCOPED_TRACE(ref.name + (settings.random_search ? " with every stage" : ""));
      FakeTime clock_with_texts;
      FakeTime clock_without;
      FakeTime clock_discarding;
      for (FakeTime* clock : {&clock_with_texts, &clock_without, &clock_discarding}) clock->advance_per_call = 1;
      const FitResult with_texts =
          fit(profile, FitOptions{.settings = settings, .time_source = &clock_with_texts, .keep_texts = true});
      const FitResult without = fit(profile, FitOptions{.settings = settings, .time_source = &clock_without});
      CountingDiscard listing;
      CountingDiscard console;
      const FitResult discarded = driver::fit_to(profile, settings, clock_discarding, listing, console);
      EXPECT_EQ(listing.records, 0);
      EXPECT_EQ(console.records, 0);
      EXPECT_FALSE(with_texts.listing.empty());
      EXPECT_TRUE(without.listing.empty());
      EXPECT_TRUE(without.console.empty());
      for (const FitResult* quiet : {&without, &discarded}) {
        EXPECT_EQ(quiet->code, with_texts.code);
        EXPECT_EQ(quiet->message, with_texts.message);
        // Bit for bit: the empty profile's misfit is not a number.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(quiet->misfit), std::bit_cast<std::uint32_t>(with_texts.misfit));
        EXPECT_EQ(quiet->evaluations, with_texts.evaluations);
        for (std::size_t i = 0; i < 4; ++i) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(model::at(quiet->params, i)),
                    std::bit_cast<std::uint32_t>(model::at(with_texts.params, i)))
              << i;
        }
      }
      EXPECT_EQ(clock_without.calls, clock_with_texts.calls);
      EXPECT_EQ(clock_discarding.calls, clock_with_texts.calls);
    }
  }
}

TEST(Fit, OtherReturnCodesComeWithTheirMessages) {
  struct Case {
    const char* input;
    std::int64_t advance_per_call;  // seconds per clock reading
    search::SearchCode code;
    const char* message;
  };
  const Case cases[] = {
      // A clock that reaches the time limit at the end of the first cycle.
      {"T\n150\n2000\nh\n0 150\n500 140\n1000 110\n1500 60\n2000 0\n", 60, search::SearchCode::time_limit,
       "TIME LIMIT REACHED"},
      // A negative AXMAX reverses the SCALE limits: no point is feasible.
      {"T\n150\n-2000\nh\n0 150\n-1000 100\n", 60, search::SearchCode::no_feasible_time_limit,
       "NO FEASIBLE POINT FOUND;TIME LIMIT REACHED"},
      {"T\n150\n-2000\nh\n0 150\n-1000 100\n", 0, search::SearchCode::no_feasible_converged, "NO FEASIBLE POINT FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeTime time;
    time.advance_per_call = c.advance_per_call;
    const FitResult result = fit(read_inp(c.input), FitOptions{.time_source = &time, .keep_texts = true});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    EXPECT_NE(result.listing.find(std::string(c.message) + "    "), std::string::npos);
  }
}

TEST(Fit, TitleIsUsedAsTheReaderGivesIt) {
  const Reference ref = reference(kGolden / "worked-example/tarnfit.inp", kGolden / "worked-example");
  Profile profile = read_inp(ref.input);
  profile.title = "Example hill, west slope";  // unpadded
  EXPECT_EQ(fit_with_texts(profile).listing, ref.listing);
  profile.title = "Example hill, west slope" + std::string(36, ' ') + "and columns past 60";
  EXPECT_EQ(fit_with_texts(profile).listing, ref.listing);
}

TEST(Fit, TwoRunsOnTwoThreadsAtOnceGiveTheBytesOfEachAlone) {
  const Reference large = reference(kRecorded / "profiles/hill-2000/tarnfit.inp", kRecorded / "profiles/hill-2000");
  const Reference small = reference(kGolden / "km-15pt/tarnfit.inp", kGolden / "km-15pt");
  constexpr int kRounds = 20;  // each thread fits its profile this often while the other runs
  std::latch start(2);
  std::vector<FitResult> results_large(kRounds);
  std::vector<FitResult> results_small(kRounds);
  auto fit_many = [&start](const Reference& ref, std::vector<FitResult>& results) {
    const Profile profile = read_inp(ref.input);
    start.arrive_and_wait();
    for (FitResult& result : results) result = fit_with_texts(profile);
  };
  std::thread first(fit_many, std::cref(large), std::ref(results_large));
  std::thread second(fit_many, std::cref(small), std::ref(results_small));
  first.join();
  second.join();
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results_large[static_cast<std::size_t>(i)].listing, large.listing);
    EXPECT_EQ(results_large[static_cast<std::size_t>(i)].console, large.console);
    EXPECT_EQ(results_small[static_cast<std::size_t>(i)].listing, small.listing);
    EXPECT_EQ(results_small[static_cast<std::size_t>(i)].console, small.console);
  }
}

TEST(Fit, AThousandRunsInARowAreIdentical) {
  const Reference ref = reference(kGolden / "worked-example/tarnfit.inp", kGolden / "worked-example");
  const Profile profile = read_inp(ref.input);
  int differing = 0;
  for (int i = 0; i < 1000; ++i) {
    const FitResult result = fit_with_texts(profile);
    if (result.listing != ref.listing || result.console != ref.console) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

// A clock source that sets the cancel flag at its n-th reading.
class CancellingTime final : public clock::LocalTimeSource {
 public:
  CancellingTime(std::atomic<bool>& cancel, int at_reading) : cancel_(cancel), at_reading_(at_reading) {}
  clock::PlatformTime now() override {
    if (++readings_ == at_reading_) cancel_ = true;
    return time_.now();
  }

 private:
  FakeTime time_;
  std::atomic<bool>& cancel_;
  int at_reading_;
  int readings_ = 0;
};

TEST(Fit, CancelFlagStopsTheFitAtItsNextEvaluation) {
  const Profile profile = read_inp(read_file((kGolden / "worked-example/tarnfit.inp").string()));
  std::atomic<bool> cancel = false;
  EXPECT_NO_THROW(fit(profile, FitOptions{.cancel = &cancel}));
  cancel = true;
  EXPECT_THROW(fit(profile, FitOptions{.cancel = &cancel}), FitCancelled);
  // Set by the clock at the third cycle end: the search goes no further.
  cancel = false;
  CancellingTime time(cancel, 3);
  EXPECT_THROW(fit(profile, FitOptions{.time_source = &time, .cancel = &cancel}), FitCancelled);
}

TEST(Fit, ClockFaultIsStopCodeOne) {
  const Profile profile = read_inp(read_file((kGolden / "worked-example/tarnfit.inp").string()));
  RawTime clock_with_letter("20031102", "12x500.000");
  try {
    fit(profile, FitOptions{.time_source = &clock_with_letter});
    ADD_FAILURE() << "no stop";
  } catch (const StopRun& stop) {
    EXPECT_EQ(stop.code(), 1);
  }
}

// Every error that the fit entry and its reader throw is a tarnfit::Error,
// which names the file and the line where they apply.
TEST(Fit, EveryErrorIsATarnfitErrorWithItsFileAndLine) {
  const Profile worked = read_inp(read_file((kGolden / "worked-example/tarnfit.inp").string()));
  RawTime clock_with_letter("20031102", "12x500.000");
  std::atomic<bool> cancelled = true;
  struct Case {
    std::string what;
    std::function<void()> action;
    std::string file;
    long line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a bad start value", [] { read_inp("Title\nabc\n2000\n"); }, "tarnfit.inp", 2,
       "tarnfit.inp: line 2: \"abc\" is not a number (reading the RELIEF start value)"},
      {"an empty file named by the caller", [] { read_inp("", "cone.inp"); }, "cone.inp", 1,
       "cone.inp: line 1: the file is empty: the first record must be the run title"},
      {"stop code 1", [&] { fit(worked, FitOptions{.time_source = &clock_with_letter}); }, "", 0,
       "stop code 1: the clock delivered a character that is not a digit"},
      {"a cancelled fit", [&] { fit(worked, FitOptions{.cancel = &cancelled}); }, "", 0, "the fit was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.action();
      ADD_FAILURE() << "nothing thrown";
    } catch (const Error& error) {
      EXPECT_EQ(error.file(), c.file);
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(Fit, ProfileNeedsOneHeightPerDistance) {
  Profile profile;
  profile.distance = {0.0f, 1.0f};
  profile.height = {1.0f};
  EXPECT_THROW(fit(profile), std::invalid_argument);
}

TEST(Fit, GivesTheCallersFloatingPointEnvironmentBack) {
  const Reference ref = reference(kGolden / "worked-example/tarnfit.inp", kGolden / "worked-example");
  for (const int rounding : {FE_UPWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(rounding);
    // On a thread of its own, as a host program's worker would be.
    std::thread worker([&] {
      ASSERT_EQ(std::fesetround(rounding), 0);
      const Profile profile = read_inp(ref.input);
      EXPECT_EQ(std::fegetround(), rounding);
      EXPECT_EQ(fit_with_texts(profile).listing, ref.listing);
      EXPECT_EQ(std::fegetround(), rounding);
    });
    worker.join();
  }
}

TEST(ReadInp, NamesTheGivenFileAndTheLine) {
  try {
    read_inp("T\n150\n2000\nh\n0 150\n500 ?\n", "west.inp");
    ADD_FAILURE() << "no error";
  } catch (const io::FileError& error) {
    EXPECT_STREQ(error.what(), "west.inp: line 6: \"?\" is not a number (reading the point 2)");
  }
  const Profile profile = read_inp("Short\n150\n2000\nh\n0 150\n500 140 9\n1000\n");
  EXPECT_EQ(profile.title, "Short" + std::string(55, ' '));
  EXPECT_EQ(profile.relief, 150.0f);
  EXPECT_EQ(profile.axmax, 2000.0f);
  EXPECT_EQ(profile.distance, (std::vector<float>{0.0f, 500.0f}));  // the dangling distance is not a point
  EXPECT_EQ(profile.height, (std::vector<float>{150.0f, 140.0f}));
}

TEST(ReadInpFile, OpensAndReadsAsTheProgramDoes) {
  ScratchDir dir;
  try {
    read_inp_file(dir.file("tarnfit.inp"));
    ADD_FAILURE() << "no error";
  } catch (const io::FileError& error) {
    EXPECT_STREQ(error.what(),
                 "tarnfit.inp: cannot open: No such file or directory (the input file must be in the working "
                 "directory)");
  }
  const std::string input = read_file((kGolden / "km-15pt/tarnfit.inp").string());
  write_file(dir.file("km.inp"), input);
  const Profile from_file = read_inp_file(dir.file("km.inp"));
  const Profile from_text = read_inp(input);
  EXPECT_EQ(from_file.title, from_text.title);
  EXPECT_EQ(from_file.distance, from_text.distance);
  EXPECT_EQ(from_file.height, from_text.height);
}

}  // namespace
}  // namespace tarnfit
