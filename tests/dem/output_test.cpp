/*
 * Checks how sampled profiles become output: CSV records with their flags, heights above a base,
 * and files that vanish unless kept. The CSV and height tests share one hand-made profile and
 * compare exact text or floats; the file test works in a scratch folder.
 */
#include "dem/output.h"

#include <gtest/gtest.h>

#include "dem_support.h"
#include "profiles/profile.h"

namespace tarnfit::dem {
namespace {

// The samples skip index 2, which at a step of 12.5 would lie at 25, so the list has a gap.
RadialProfile line_profile() {
  RadialProfile profile{"K7", "K7/az045.0", 45.0, {{0, 0.0, 512.25, 1}, {1, 12.5, 511.0, 1}, {3, 37.5, 498.1, 1}}, 1, 0,
                        0};
  return profile;
}

TEST(Csv, OneRecordPerSampleWithTheProfilesFlags) {
  RadialProfile profile = line_profile();
  std::string text;
  append_csv_records(text, profile, hill_fields(std::nullopt, {500012.5, 4.25e6}, "EPSG:32633", 37.5));
  EXPECT_EQ(text,
            "K7/az045.0,0,512.25,,K7,45,,500012.5,4250000,EPSG:32633,37.5\n"
            "K7/az045.0,12.5,511,,K7,45,,500012.5,4250000,EPSG:32633,37.5\n"
            "K7/az045.0,37.5,498.1,,K7,45,,500012.5,4250000,EPSG:32633,37.5\n");
  EXPECT_EQ(hill_fields(401.25, {-3.5, 52.125}, "", 1e3), "401.25,-3.5,52.125,,1000");
  text.clear();
  // Inner quotes are doubled within the quoted flags field, while the ready-joined hill fields go
  // in as they are, their commas still separating columns.
  append_error_record(text, "K7/mean", "no \"cells\"", "K7", std::nullopt, "1,2,3,EPSG:4326");
  EXPECT_EQ(text, "K7/mean,,,\"error: no \"\"cells\"\"\",K7,,1,2,3,EPSG:4326\n");

  profile.nodata = 1;
  profile.edge_lines = 1;
  EXPECT_EQ(sample_flags(profile, profile.samples[0]), "nodata=1;edge");

  RadialProfile mean{"K7", "K7/mean", std::nullopt, {{0, 0, 5, 8}, {1, 10, 4, 3}}, 8, 0, 2};
  // All 8 lines reach this sample, so no lines flag; the next has 3 of 8.
  EXPECT_EQ(sample_flags(mean, mean.samples[0]), "edge=2");
  EXPECT_EQ(sample_flags(mean, mean.samples[1]), "edge=2;lines=3");
  mean.edge_lines = 0;
  EXPECT_EQ(sample_flags(mean, mean.samples[0]), "");
}

TEST(FitProfile, HeightsAboveTheBaseAndDefaultStartValues) {
  const RadialProfile radial = line_profile();
  const Profile lowest = fit_profile(radial, *profiles::parse_base_rule("min"), "dem.tif");
  EXPECT_EQ(lowest.title, "K7/az045.0 from dem.tif");
  EXPECT_EQ(lowest.distance, (std::vector<float>{0.0f, 12.5f, 37.5f}));
  // The base is the lowest elevation, 498.1. Subtracting in double before narrowing matters, as
  // the comparison is exact.
  EXPECT_EQ(lowest.height,
            (std::vector<float>{static_cast<float>(512.25 - 498.1), static_cast<float>(511.0 - 498.1), 0.0f}));
  EXPECT_EQ(lowest.relief, static_cast<float>(512.25 - 498.1));
  EXPECT_EQ(lowest.axmax, 37.5f);

  const Profile given = fit_profile(radial, *profiles::parse_base_rule("500"), "dem.tif");
  // A sample below the given base keeps its negative height, about -1.9.
  EXPECT_EQ(given.height, (std::vector<float>{12.25f, 11.0f, static_cast<float>(498.1 - 500.0)}));
  EXPECT_EQ(given.relief, 12.25f);
  EXPECT_EQ(inp_file_name(radial), "K7_az045.0.inp");
}

TEST(NewFile, NeverReplacesAndIsRemovedUnlessKept) {
  tarnfit::testing::ScratchDir dir;
  const std::string path = dir.file("out.csv");
  {
    NewFile file(path);
    file.write("abc");
    file.close();
  }
  // Closing alone does not keep the file: leaving the scope removed it.
  EXPECT_FALSE(tarnfit::testing::file_exists(path));
  {
    NewFile file(path);
    file.write("kept");
    file.close();
    file.keep();
  }
  EXPECT_EQ(tarnfit::testing::read_file(path), "kept");
  EXPECT_THROW(NewFile{path}, RunError);
  // The refused construction must not delete the file it found.
  EXPECT_EQ(tarnfit::testing::read_file(path), "kept");
}

}  // namespace
}  // namespace tarnfit::dem
