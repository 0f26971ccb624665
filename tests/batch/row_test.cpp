// The row of one profile: its search is tarnfit's run of the same input (as
// the reference runs and recorded outputs show it), its refinement is never
// worse, and its flags say what a user must look at.
#include "batch/row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "io/fields.h"
#include "plot/listing.h"
#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

std::string fixed(float value, int w, int d) {
  std::string field;
  io::append_fixed(field, value, w, d);
  return trimmed(field);
}

// Every folder that holds a reference or recorded run: its input and the
// listing and console that tarnfit wrote for it.
std::vector<fs::path> recorded_runs() {
  std::vector<fs::path> runs;
  for (const char* root : {TARNFIT_GOLDEN_DIR, TARNFIT_RECORDED_DIR}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == "tarnfit.lst") runs.push_back(entry.path().parent_path());
    }
  }
  return runs;
}

// The input of a run: its own tarnfit.inp, or for a recorded example the
// example's file.
fs::path input_of(const fs::path& run) {
  if (fs::exists(run / "tarnfit.inp")) return run / "tarnfit.inp";
  return fs::path(TARNFIT_EXAMPLES_DIR) / (run.filename().string() + ".inp");
}

std::vector<fs::path> sorted(std::vector<fs::path> runs) {
  std::sort(runs.begin(), runs.end());
  return runs;
}

// The pass count of the last best minimum line of a console text.
std::string last_npass(const std::string& console) {
  const auto at = console.rfind("(NPASS=");
  return trimmed(console.substr(at + 7, 4));
}

TEST(FitRow, SearchColumnsAreWhatTarnfitWritesForTheSameInput) {
  const std::vector<fs::path> runs = sorted(recorded_runs());
  ASSERT_GE(runs.size(), 10u);
  for (const fs::path& run : runs) {
    SCOPED_TRACE(run.string());
    const ProfileInput input = read_inp_text(testing::read_file(input_of(run)), "tarnfit.inp");
    ASSERT_EQ(input.error, "");
    RowOptions options;
    options.keep_texts = true;
    const ProfileResult row = fit_row(input, options);
    ASSERT_TRUE(row.searched);
    const std::string listing = testing::read_file(run / "tarnfit.lst");
    const plot::FinalReport report = plot::parse_listing(listing, "tarnfit.lst");
    EXPECT_EQ(search::code_value(row.search.code), report.return_code);
    EXPECT_EQ(row.search.message, report.message);
    EXPECT_EQ(fixed(row.search.misfit, 20, 5), report.function_value);
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_EQ(fixed(model::at(row.search.params, k), 15, 5), report.param_fields[k]) << k;
    const std::string npass = last_npass(testing::read_file(run / "console.txt"));
    if (npass != "****") {
      EXPECT_EQ(std::to_string(row.search.evaluations), npass);
    }
    // The texts kept for --listings are the recorded ones, byte for byte.
    EXPECT_EQ(row.search.listing, listing);
    EXPECT_EQ(row.search.console, testing::read_file(run / "console.txt"));

    // The fields of the row carry the very same values.
    const std::vector<Field> fields = row_fields(row);
    const auto value = [&](std::string_view name) {
      return std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; })->value;
    };
    EXPECT_EQ(std::get<std::int64_t>(value("search_code")), search::code_value(row.search.code));
    EXPECT_EQ(std::get<std::string>(value("search_message")), report.message);
    const float misfit = std::get<float>(value("search_misfit"));
    EXPECT_TRUE(misfit == row.search.misfit || (std::isnan(misfit) && std::isnan(row.search.misfit)));
    EXPECT_EQ(std::get<float>(value("search_expo")), row.search.params.expo);
    EXPECT_EQ(std::get<float>(value("search_scale")), row.search.params.scale);
    if (row.refined.ok) {
      EXPECT_LE(row.refined.misfit, row.refined.search_misfit);
    }
  }
}

ProfileInput profile_of(std::vector<double> distance, std::vector<double> elevation, ReadOptions options = {}) {
  return make_profile("cone", distance, elevation, options);
}

TEST(FitRow, FlagsSayWhatToLookAt) {
  const std::vector<double> x{0, 250, 500, 750, 1000};
  const std::vector<double> z{600, 590, 560, 520, 480};
  ReadOptions low_relief;
  low_relief.relief = 100.0f;  // below the highest height, 120
  ReadOptions short_axmax;
  short_axmax.axmax = 900.0f;
  ReadOptions from_foot;
  from_foot.from_foot = true;
  const auto even = [](std::size_t n) {
    std::vector<double> d;
    for (std::size_t i = 0; i < n; ++i) d.push_back(1000.0 * static_cast<double>(i) / static_cast<double>(n - 1));
    return d;
  };
  struct Case {
    const char* name;
    ProfileInput input;
    std::vector<std::string> flags;  // the row's flags, in order, up to a reason after ":"
  };
  const std::vector<Case> cases = {
      {"a plain cone", profile_of(x, z), {}},
      {"heights above RELIEF", profile_of(x, z, low_relief), {"height_above_relief"}},
      {"distances beyond AXMAX", profile_of(x, z, short_axmax), {"distance_beyond_axmax"}},
      {"a distance below zero",
       profile_of({-50, 250, 500, 750, 1000}, z),
       {"distance_below_zero", "misfit_nan", "refine_failed: a distance below zero"}},
      {"points without a number",
       profile_of({0, 250, NAN, 500, 750, 1000, 600}, {600, 590, 575, 560, 520, 480, INFINITY}),
       {"points_skipped"}},
      {"two points", profile_of({0, 1000}, {600, 480}), {"error: only 2 points: a fit takes at least 3"}},
      {"unequal columns", profile_of({0, 1000}, {600}), {"error: cone: 2 distances but 1 elevations"}},
      // A shape steeper than the box allows ends on EXPO's upper limit.
      {"EXPO at its limit",
       profile_of({0, 100, 200, 300, 400, 500, 600, 700, 800}, {100, 100, 100, 100, 100, 100, 99.9, 50, 0}),
       {"expo_at_limit"}},
      // The summit 250 from the first distance, beyond a tenth of AXMAX 1000.
      {"a summit off the centre", profile_of(even(6), {590, 600, 595, 560, 520, 480}), {"summit_off_centre"}},
      // Down to 500, then up again by 60, half of RELIEF 120.
      {"a rise after the fall",
       profile_of(even(6), {600, 560, 500, 520, 560, 480}),
       {"rises_after_fall", "scale_at_limit", "undetermined"}},
      // Measured from the foot: its summit is the last point.
      {"heights rising with distance",
       profile_of(x, {480, 520, 560, 590, 600}),
       {"summit_off_centre", "rising", "scale_at_limit"}},
      {"the same from the foot", profile_of(x, {480, 520, 560, 590, 600}, from_foot), {}},
      // SCALE 2664 ± 3680, correlated with EXPO at -0.98.
      {"an undetermined SCALE", profile_of(even(9), {600, 596, 585, 575, 570, 540, 520, 505, 480}), {"undetermined"}},
      {"a flat profile",
       profile_of(x, {197.00000000000003, 197, 197, 197.00000000000003, 197}),
       {"error: flat profile: its heights differ by 2.84e-14, within the rounding of elevations of 197"}},
      {"every height the same", profile_of(x, {5, 5, 5, 5, 5}), {"error: flat profile: its heights differ by 0"}},
  };
  for (const Case& c : cases) {
    const ProfileResult row = fit_row(c.input);
    ASSERT_EQ(row.flags.size(), c.flags.size()) << c.name << ": " << joined_flags(row.flags);
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_TRUE(row.flags[i].starts_with(c.flags[i])) << c.name << ": " << row.flags[i];
    }
    EXPECT_EQ(joined_flags(row.flags).find(';') == std::string::npos, c.flags.size() < 2) << c.name;
  }
}

TEST(FitRow, ErrorRowsCarryTheProfileAndNoValues) {
  ProfileInput input;
  input.name = "cone 7";
  input.source = "field.csv";
  input.line = 12;
  input.error = "field.csv: line 12: a NUL byte; not text";
  const ProfileResult row = fit_row(input);
  EXPECT_FALSE(row.searched);
  EXPECT_EQ(row.flags, (std::vector<std::string>{"error: field.csv: line 12: a NUL byte, not text"}));
  const std::vector<Field> fields = row_fields(row);
  ASSERT_EQ(fields.size(), column_names().size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, column_names()[i]);
    const bool identity = fields[i].name == "profile" || fields[i].name == "source" || fields[i].name == "line" ||
                          fields[i].name == "flags" || fields[i].name == "title" || fields[i].name == "skipped";
    if (!identity) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(fields[i].value)) << fields[i].name;
    }
  }
}

TEST(FitRow, FreeReliefAndAxmaxAreRefinedAndReported) {
  // A cone made with RELIEF 120 and AXMAX 1800, started at 100 and 2000.
  std::vector<double> x, z;
  for (int i = 0; i <= 40; ++i) {
    const double d = 45.0 * i;
    x.push_back(d);
    z.push_back(120.0 * (1 - std::pow(d / 1800, 2.5)) / (1 + std::pow(d / 1500, 2.5)));
  }
  ReadOptions read;
  read.base = {profiles::BaseRule::Kind::value, 0.0};
  read.relief = 100.0f;
  read.axmax = 2000.0f;
  RowOptions options;
  options.refine.free_relief = options.refine.free_axmax = true;
  const ProfileResult row = fit_row(make_profile("free", x, z, read), options);
  ASSERT_TRUE(row.refined.ok) << joined_flags(row.flags);
  const std::vector<Field> fields = row_fields(row);
  const auto value = [&](std::string_view name) {
    return std::get<double>(
        std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; })->value);
  };
  EXPECT_NEAR(value("refined_relief"), 120.0, 1e-3);
  EXPECT_NEAR(value("refined_axmax"), 1800.0, 1e-2);
  EXPECT_GT(value("relief_se"), 0.0);
  EXPECT_EQ(std::get<float>(fields[4].value), 100.0f);  // the start value stays in "relief"
}

TEST(FitRow, SearchNoneRefinesFromTheSearchStartAndLeavesTheSearchColumnsEmpty) {
  // Cones over the box: gentle and steep, SCALE well below AXMAX and near it;
  // the last one noisy.
  struct Case {
    double expo, scale, noise;
  };
  const std::vector<Case> cases = {{2.5, 1500.0, 0.0}, {0.4, 300.0, 0.0}, {7.0, 1200.0, 0.0}, {1.5, 900.0, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.expo) + ", " + std::to_string(c.scale));
    std::vector<double> x, z;
    for (int i = 0; i <= 60; ++i) {
      const double d = 30.0 * i;
      x.push_back(d);
      z.push_back(300.0 + 120.0 * (1 - std::pow(d / 1800, c.expo)) / (1 + std::pow(d / c.scale, c.expo)) +
                  c.noise * std::sin(1.7 * i));
    }
    const ProfileInput input = make_profile("cone", x, z);
    RowOptions options;
    const ProfileResult exact = fit_row(input, options);
    options.search = SearchMode::none;
    const ProfileResult none = fit_row(input, options);
    ASSERT_TRUE(exact.refined.ok && none.refined.ok) << joined_flags(none.flags);
    EXPECT_FALSE(none.searched);
    EXPECT_EQ(none.search.evaluations, 0);
    // The same least-squares minimum from either start.
    EXPECT_NEAR(none.refined.misfit, exact.refined.misfit, 1e-9 * (1 + exact.refined.misfit));
    EXPECT_NEAR(none.refined.params.expo, exact.refined.params.expo, 1e-4 * exact.refined.params.expo);
    EXPECT_NEAR(none.refined.params.scale, exact.refined.params.scale, 1e-4 * exact.refined.params.scale);
    if (c.noise == 0.0) {
      EXPECT_NEAR(none.refined.params.expo, c.expo, 1e-3 * c.expo);
    }
    const std::vector<Field> with = row_fields(exact);
    const std::vector<Field> without = row_fields(none);
    for (std::size_t i = 0; i < with.size(); ++i) {
      const std::string_view name = with[i].name;
      const bool search_column = name.starts_with("search_");
      const bool empty = std::holds_alternative<std::monostate>(with[i].value);
      EXPECT_EQ(std::holds_alternative<std::monostate>(without[i].value), search_column || empty) << name;
      if (!search_column && name != "misfit" && !name.ends_with("expo") && !name.ends_with("scale") &&
          !name.ends_with("_se") && name != "expo_scale_corr" && name != "rmse" &&
          name.find("_ci_") == std::string_view::npos) {
        EXPECT_EQ(without[i].value, with[i].value) << name;
      }
    }
  }
  // Too few points for the refinement: the same error row either way.
  RowOptions options;
  options.search = SearchMode::none;
  const ProfileInput two = make_profile("two", std::vector<double>{0, 1000}, std::vector<double>{600, 480});
  EXPECT_EQ(joined_flags(fit_row(two, options).flags), joined_flags(fit_row(two).flags));
}

}  // namespace
}  // namespace tarnfit::batch
