// One row per hill: the profiles and good fits counted, EXPO and SCALE
// gathered over the good azimuth fits only, the mean profile's fit apart.
#include "batch/hill_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarnfit::batch {
namespace {

TEST(HillSummary, QuantilesInterpolateBetweenOrderStatistics) {
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  const Case cases[] = {
      {{10, 1, 3, 2}, 0.5, 2.5},
      {{10, 1, 3, 2}, 0.25, 1.75},
      {{10, 1, 3, 2}, 0.75, 4.75},
      {{7}, 0.25, 7},
      {{1, 2}, 1.0, 2},
      {{1, 2}, 0.0, 1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(quantile(c.values, c.q), c.expected) << c.q;
  EXPECT_TRUE(std::isnan(quantile({}, 0.5)));
}

ProfileResult fitted(const std::string& name, double expo, double scale, std::vector<std::string> flags = {},
                     double base = 100.0) {
  ProfileResult row;
  row.profile = name;
  row.base = base;
  row.refined.ok = true;
  row.refined.params.expo = expo;
  row.refined.params.scale = scale;
  row.flags = std::move(flags);
  return row;
}

TEST(HillSummary, GathersTheGoodAzimuthFitsOfEachHill) {
  HillSummaries hills;
  hills.add(fitted("H1/az000.0", 2.0, 100.0));
  hills.add(fitted("H1/az090.0", 4.0, 300.0));
  hills.add(fitted("H1/az180.0", 9.0, 900.0, {"undetermined"}));  // flagged: counted, not gathered
  hills.add(fitted("H1/az270.0", 3.0, 200.0));
  hills.add(fitted("H1/mean", 2.9, 210.0));  // the mean's fit apart, not among the azimuths
  ProfileResult unread;
  unread.profile = "H2/az000.0";
  unread.error = "field.csv: line 9: no points";
  hills.add(unread);
  hills.add(fitted("H2/az090.0", 1.5, 50.0, {}, 7.0));
  hills.add(fitted("lone", 2.0, 80.0, {}, 3.0));
  ProfileResult named = fitted("east-line", 5.0, 60.0, {}, 3.0);  // a hill column names its hill
  named.hill = "lone";
  hills.add(named);
  EXPECT_EQ(hills.text(), std::string(kHillSummaryHeading) +
                              "H1,5,4,3,1,200,100,2.9,210,,100,,,,\n"
                              "H2,2,1,1.5,0,50,0,,,,7,,,,\n"
                              "lone,2,2,3.5,1.5,70,10,,,,3,,,,\n");
}

TEST(HillSummary, ABaseThatDiffersAmongTheProfilesIsLeftEmpty) {
  HillSummaries hills;
  hills.add(fitted("H1/az000.0", 2.0, 100.0, {}, 10.0));
  hills.add(fitted("H1/az180.0", 2.0, 100.0, {}, 12.0));
  EXPECT_EQ(hills.text(), std::string(kHillSummaryHeading) + "H1,2,2,2,0,100,0,,,,,,,,\n");
}

// The radius, centre and reference system that the hill's profiles agree on
// (those without one aside); a value that differs is left empty. A hill name
// with a comma is quoted.
TEST(HillSummary, TheHillsPlaceIsWhatItsProfilesAgreeOn) {
  const auto placed = [](const std::string& name, double x, double y, std::string crs, double radius) {
    ProfileResult row = fitted(name, 2.0, 100.0);
    row.place = {x, y, std::move(crs), radius};
    return row;
  };
  const double none = std::nan("");
  HillSummaries hills;
  hills.add(placed("H1/az000.0", 500105, 5000105.5, "EPSG:32633", 250));
  hills.add(placed("H1/az180.0", 500105, 5000105.5, "EPSG:32633", 250));
  hills.add(placed("H1/mean", none, none, "", none));  // gives nothing
  hills.add(placed("H2/az000.0", 1, 2, "EPSG:4326", 30));
  hills.add(placed("H2/az180.0", 1, 2.5, "EPSG:4326", 31));  // another centre and radius
  hills.add(placed("a,b/az000.0", 3, 4, "EPSG:32633", none));
  hills.add(placed("a,b/az090.0", 3, 4, "EPSG:4326", none));  // another system
  EXPECT_EQ(hills.text(), std::string(kHillSummaryHeading) +
                              "H1,3,3,2,0,100,0,2,100,,100,250,500105,5000105.5,EPSG:32633\n"
                              "H2,2,2,2,0,100,0,,,,100,,,,EPSG:4326\n"
                              "\"a,b\",2,2,2,0,100,0,,,,100,,3,4,\n");
  ASSERT_EQ(hills.records().size(), 3u);
  EXPECT_EQ(hills.records()[0].size(), 15u);
}

}  // namespace
}  // namespace tarnfit::batch
