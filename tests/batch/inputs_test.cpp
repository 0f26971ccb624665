// Profiles from exports: the columns by name, no-data cells, grouping by a
// profile column, the base and the start values, and the inputs that cannot be
// read.
#include "batch/inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

std::vector<ProfileInput> read_all(const std::string& text, const ReadOptions& options = {}) {
  const auto reader = read_table_text(text, "field.csv", options);
  std::vector<ProfileInput> profiles;
  ProfileInput profile;
  while (reader->next(profile)) profiles.push_back(profile);
  return profiles;
}

TEST(ExportProfile, ColumnsByTheirUsualNamesWithUnitsAndCase) {
  const std::vector<ProfileInput> p = read_all("id,Distance (m),Elevation [m]\n1,0,652\n2,100,640.5\n3,200,610\n");
  ASSERT_EQ(p.size(), 1u);
  ASSERT_TRUE(p[0].error.empty()) << p[0].error;
  EXPECT_EQ(p[0].profile.distance, (std::vector<float>{0.0f, 100.0f, 200.0f}));
  // The base by default is the lowest elevation.
  EXPECT_EQ(p[0].base, 610.0);
  EXPECT_EQ(p[0].profile.height, (std::vector<float>{42.0f, 30.5f, 0.0f}));
  EXPECT_EQ(p[0].profile.relief, 42.0f);
  EXPECT_EQ(p[0].profile.axmax, 200.0f);
  EXPECT_EQ(p[0].name, "field.csv");
  EXPECT_EQ(p[0].line, 2);
  EXPECT_EQ(p[0].profile.title, "field.csv" + std::string(51, ' '));
  EXPECT_EQ(p[0].inp, "field.csv\n42\n200\n    distance      height\n0 42\n100 30.5\n200 0\n");

  // The first of the default names that the header holds: "dist" before "x",
  // "height" before "z".
  const std::vector<ProfileInput> q = read_all("x\tdist\tz\theight\n5\t1\t9\t3\n6\t2\t9\t4\n");
  EXPECT_EQ(q[0].profile.distance, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(q[0].profile.height, (std::vector<float>{0.0f, 1.0f}));
}

TEST(ExportProfile, ColumnsGivenByName) {
  ReadOptions options;
  options.distance_column = "along";
  options.height_column = "DEM value";
  const std::vector<ProfileInput> p = read_all("along,DEM value,z\n0,10,99\n3,4,99\n", options);
  ASSERT_TRUE(p[0].error.empty()) << p[0].error;
  EXPECT_EQ(p[0].profile.distance, (std::vector<float>{0.0f, 3.0f}));
  EXPECT_EQ(p[0].profile.height, (std::vector<float>{6.0f, 0.0f}));

  options.height_column = "elevation";
  const std::vector<ProfileInput> missing = read_all("along,DEM value\n0,10\n", options);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].error,
            "field.csv: line 1: no column \"elevation\" for the elevation (the header holds \"along\", \"DEM value\")");
  // A hill column given by name must be there; "hill" is taken where present.
  ReadOptions hills;
  hills.hill_column = "cone";
  const std::vector<ProfileInput> no_hill = read_all("distance,z,hill\n0,10,A\n3,4,A\n", hills);
  ASSERT_EQ(no_hill.size(), 1u);
  EXPECT_EQ(no_hill[0].error,
            "field.csv: line 1: no column \"cone\" for the hill (the header holds \"distance\", \"z\", \"hill\")");
  EXPECT_EQ(read_all("distance,z,Cone\n0,10,A\n3,4,A\n", hills)[0].hill, "A");
  EXPECT_EQ(read_all("distance,z,HILL\n0,10,B\n3,4,B\n")[0].hill, "B");
  EXPECT_EQ(read_all("distance,z\n0,10\n3,4\n")[0].error, "");
  const std::vector<ProfileInput> neither = read_all("a;b\n1;2\n");
  EXPECT_NE(neither[0].error.find("no column named \"distance\", \"dist\""), std::string::npos) << neither[0].error;
  EXPECT_NE(neither[0].error.find("for the distance; no column named \"elevation\""), std::string::npos);
}

TEST(ExportProfile, CellsWithoutANumberAreSkippedAndCounted) {
  const std::vector<ProfileInput> p =
      read_all("distance;elevation\n0;100,5\n10;\n;90\n20;NaN\n30;n/a\n 40 ; +80 \n50;1e-400\n");
  ASSERT_TRUE(p[0].error.empty()) << p[0].error;
  EXPECT_EQ(p[0].skipped, 4);
  // Decimal commas with the semicolon; blanks and a plus sign around a number.
  EXPECT_EQ(p[0].profile.distance, (std::vector<float>{0.0f, 40.0f, 50.0f}));
  EXPECT_EQ(p[0].profile.height, (std::vector<float>{100.5f, 80.0f, 0.0f}));
}

TEST(ExportProfile, ProfileColumnGroupsConsecutiveRecords) {
  ReadOptions options;
  options.profile_column = "cone";
  options.base = {profiles::BaseRule::Kind::last, 0.0};
  const std::vector<ProfileInput> p = read_all(
      "cone,distance,elevation\nA,0,50\nA,10,45\nA,20,40\nB,0,300\n\"B\",5,280\nC,0,7\nA,0,1\nA,1,0\n", options);
  ASSERT_EQ(p.size(), 4u);
  const std::vector<std::string> names{"A", "B", "C", "A"};
  const std::vector<long> lines{2, 5, 7, 8};
  const std::vector<double> bases{40.0, 280.0, 7.0, 0.0};
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].name, names[i]);
    EXPECT_EQ(p[i].line, lines[i]);
    EXPECT_EQ(p[i].base, bases[i]);
    EXPECT_EQ(p[i].source, "field.csv");
  }
  EXPECT_EQ(p[0].profile.height, (std::vector<float>{10.0f, 5.0f, 0.0f}));
  EXPECT_EQ(p[1].profile.distance.size(), 2u);

  // Start values and the base given for every profile.
  options.base = {profiles::BaseRule::Kind::value, 0.0};
  options.relief = 60.0f;
  options.axmax = 25.0f;
  const std::vector<ProfileInput> given = read_all("cone,distance,elevation\nA,0,50\nA,10,45\n", options);
  EXPECT_EQ(given[0].profile.height, (std::vector<float>{50.0f, 45.0f}));
  EXPECT_EQ(given[0].profile.relief, 60.0f);
  EXPECT_EQ(given[0].profile.axmax, 25.0f);
}

// A "base" column gives each profile its own base (its first number among the
// profile's points); a profile without one takes the rule of --base. The
// profile export of tarnfit-profile has such a column, and an "x" after it.
TEST(ExportProfile, ABaseColumnGivesEachProfileItsBase) {
  ReadOptions options;
  options.profile_column = "profile";
  options.base = {profiles::BaseRule::Kind::last, 0.0};
  const std::vector<ProfileInput> p = read_all(
      "profile,distance,elevation,flags,hill,azimuth,base,x,y,crs\n"
      "A/az000.0,0,50,,A,0,12.5,500105,5000105,EPSG:32633\nA/az000.0,10,45,,A,0,12.5,500105,5000105,EPSG:32633\n"
      "B/mean,0,300,,B,,,7,8,\nB/mean,5,280,,B,,,7,8,\n"
      "C/az090.0,0,30,,C,90,n/a,1,2,\nC/az090.0,10,20,,C,90,4,1,2,\n",
      options);
  ASSERT_EQ(p.size(), 3u);
  const std::vector<double> bases{12.5, 280.0, 4.0};
  const std::vector<float> tops{37.5f, 20.0f, 26.0f};
  for (std::size_t i = 0; i < p.size(); ++i) {
    ASSERT_TRUE(p[i].error.empty()) << p[i].error;
    EXPECT_EQ(p[i].base, bases[i]) << p[i].name;
    EXPECT_EQ(p[i].profile.height.front(), tops[i]) << p[i].name;
    EXPECT_EQ(p[i].hill, std::string(1, static_cast<char>('A' + i)));  // the "hill" column
  }
  EXPECT_EQ(p[0].profile.distance, (std::vector<float>{0.0f, 10.0f}));
}

// The columns x, y, crs and radius place each profile's hill: the first value
// among its points (a blank or a word is none). A column that is the
// distance (an export whose distances are headed "x") places nothing.
TEST(ExportProfile, ThePlaceColumnsGiveEachProfileItsHillsCentre) {
  ReadOptions options;
  options.profile_column = "profile";
  const std::vector<ProfileInput> p = read_all(
      "profile,distance,elevation,x,y,crs,radius\n"
      "A/az000.0,0,50,500105,5000105.5,EPSG:32633,250\nA/az000.0,10,45,1,2,EPSG:4326,9\n"
      "B/mean,0,300,,n/a,, \nB/mean,5,280,7,8, EPSG:4326 ,\n"
      "C/mean,0,30,,,,\nC/mean,10,20,,,,\n",
      options);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].place.x, 500105.0);
  EXPECT_EQ(p[0].place.y, 5000105.5);
  EXPECT_EQ(p[0].place.crs, "EPSG:32633");
  EXPECT_EQ(p[0].place.radius, 250.0);
  EXPECT_EQ(p[1].place.x, 7.0);
  EXPECT_EQ(p[1].place.y, 8.0);
  EXPECT_EQ(p[1].place.crs, "EPSG:4326");
  EXPECT_TRUE(std::isnan(p[1].place.radius));
  EXPECT_TRUE(std::isnan(p[2].place.x) && std::isnan(p[2].place.y) && p[2].place.crs.empty());

  const std::vector<ProfileInput> by_x = read_all("x,z,y\n0,50,3\n10,45,3\n", {});
  ASSERT_EQ(by_x.size(), 1u);
  EXPECT_EQ(by_x[0].profile.distance, (std::vector<float>{0.0f, 10.0f}));
  EXPECT_TRUE(std::isnan(by_x[0].place.x));
  EXPECT_EQ(by_x[0].place.y, 3.0);
}

TEST(ExportProfile, InputsThatCannotBeReadSayWhy) {
  ReadOptions grouped;
  grouped.profile_column = "id";
  struct Case {
    std::string text;
    ReadOptions options;
    std::size_t profiles;
    const char* error;  // of the last profile
  };
  const std::vector<Case> cases = {
      {"", {}, 1, "field.csv: line 1: the file is empty"},
      {"id,distance,z\n", grouped, 1, "field.csv: line 1: no records after the header"},
      {"id,distance,z\n", {}, 1, ""},  // one profile without points
      {"distance,z\n0,1\n1e39,2\n",
       {},
       1,
       "field.csv: line 3: the distance 1e39 is beyond the range of single precision"},
      {"distance,z\n0,1e400\n",
       {},
       1,
       "field.csv: line 2: the elevation \"1e400\" is beyond the range of double precision"},
      // At the line of the point whose height overflows, not the profile's first.
      {"distance,z\n0,-3e38\n1,0\n2,3e38\n",
       {},
       1,
       "field.csv: line 4: a height above the base is beyond the range of single precision"},
      // A record that cannot be read ends the file. When what comes before the
      // fault names the next profile, the profile before is whole and gets its
      // row, and the error is the next profile's; otherwise the profile being
      // read may lack points, so it takes the error.
      {std::string("id,distance,z\na,0,1\nb,1,\0", 25), grouped, 2, "field.csv: line 3: a NUL byte"},
      {std::string("id,distance,z\na,0,1\na,1,\0", 25), grouped, 1, "field.csv: line 3: a NUL byte"},
      {std::string("id,distance,z\na,0,1\nb\0", 22), grouped, 1, "field.csv: line 3: a NUL byte"},
      {"id,distance,z\na,0,1\na,1,1\nb,1,\"2\n", grouped, 2, "field.csv: line 4: a quoted field is not closed"},
  };
  for (const Case& c : cases) {
    const std::vector<ProfileInput> p = read_all(c.text, c.options);
    ASSERT_EQ(p.size(), c.profiles) << c.error;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) EXPECT_EQ(p[i].error, "") << c.error;
    EXPECT_NE(p.back().error.find(c.error), std::string::npos) << p.back().error;
    if (*c.error == 0) {
      EXPECT_EQ(p.back().error, "");
    }
  }
}

// The grouped export of the fault as the user meets it: profile B's first
// record holds a NUL. A keeps its points and has no error; B is named and
// holds the error, at B's line; nothing after it is read.
TEST(ExportProfile, ANulInTheNextProfilesFirstRecordIsThatProfilesError) {
  ReadOptions grouped;
  grouped.profile_column = "id";
  const std::vector<ProfileInput> p =
      read_all(std::string("id,distance,z\nA,0,9\nA,1,5\nA,2,0\nB,0\0,7\nB,1,3\nC,0,1\n", 51), grouped);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, "A");
  EXPECT_EQ(p[0].error, "");
  EXPECT_EQ(p[0].profile.distance.size(), 3u);
  EXPECT_EQ(p[1].name, "B");
  EXPECT_EQ(p[1].line, 5);
  EXPECT_EQ(p[1].error, "field.csv: line 5: a NUL byte: this is not a text file");
}

TEST(ExportProfile, FilesThatCannotBeOpened) {
  testing::ScratchDir dir;
  ProfileInput profile;
  ASSERT_TRUE(open_input(dir.file("missing.csv"), {})->next(profile));
  EXPECT_EQ(profile.error, dir.file("missing.csv") + ": cannot open: No such file or directory");
  ASSERT_TRUE(open_input(dir.path(), {})->next(profile));
  EXPECT_EQ(profile.error, dir.path() + ": cannot open: it is a directory");

  testing::write_file(dir.file("p.txt"), "distance,elevation\n0,5\n1,4\n2,0\n");
  const auto reader = open_input(dir.file("p.txt"), {});
  ASSERT_TRUE(reader->next(profile));
  EXPECT_EQ(profile.error, "");
  EXPECT_EQ(profile.profile.height, (std::vector<float>{5.0f, 4.0f, 0.0f}));
  EXPECT_FALSE(reader->next(profile));
}

// A profile beyond kMaxProfilePoints is an error: alone in its file, the rest
// is not read; in a grouped export its records are passed over up to the next.
TEST(ExportProfile, AProfileBeyondThePointLimitIsAnError) {
  std::string many;
  for (std::size_t i = 0; i <= kMaxProfilePoints; ++i) many += "A,1,2\n";
  const std::string limit_line = "line " + std::to_string(kMaxProfilePoints + 2) + ": more than " +
                                 std::to_string(kMaxProfilePoints) + " points: a profile may hold at most that many";
  ReadOptions grouped;
  grouped.profile_column = "id";
  const std::vector<ProfileInput> p = read_all("id,distance,z\n" + many + "B,0,3\nB,1,2\nB,2,0\n", grouped);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].error, "field.csv: " + limit_line);
  EXPECT_TRUE(p[0].profile.distance.empty());
  EXPECT_EQ(p[1].name, "B");
  EXPECT_EQ(p[1].error, "");
  EXPECT_EQ(p[1].profile.distance.size(), 3u);
  const std::vector<ProfileInput> alone = read_all("id,distance,z\n" + many + "A,2,3\n");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].error, "field.csv: " + limit_line + "; the rest of the input is not read");
}

// The progress line's total comes from sizes known without reading: a regular
// file's, not a pipe's (reading a pipe would take the reader's data).
TEST(KnownSize, OnlyRegularFilesHaveASizeKnownBeforeReading) {
  testing::ScratchDir dir;
  const std::string text = "distance,elevation\n0,5\n";
  testing::write_file(dir.file("p.csv"), text);
  EXPECT_EQ(known_size(dir.file("p.csv")), std::optional<std::uint64_t>(text.size()));
  EXPECT_EQ(known_size(dir.file("missing.csv")), std::nullopt);
  EXPECT_EQ(known_size(dir.path()), std::nullopt);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(known_size("/dev/fd/" + std::to_string(fds[0])), std::nullopt);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);  // the byte is still there: nothing was read
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TitleRecord, SixtyColumnsBlankPaddedWithoutControls) {
  EXPECT_EQ(title_record("a\tb"), "a b" + std::string(57, ' '));
  EXPECT_EQ(title_record(std::string(70, 'x')), std::string(60, 'x'));
}

}  // namespace
}  // namespace tarnfit::batch
