// Notes on a doubtful fit: each finding, its text, and none for a plausible fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/notes.h"

namespace tarnfit::driver {
namespace {

// The worked example and the parameters its run found.
Profile worked_example() {
  // The points fit the start values: the height is 150, the RELIEF, at distance 0 and falls to 0
  // at distance 2000, the AXMAX. Each call returns a fresh profile, so a test can spoil one field
  // of its copy and leave the rest plausible.
  return {"Example hill, west slope",
          150.0f,
          2000.0f,
          {0.0f, 500.0f, 1000.0f, 1500.0f, 2000.0f},
          {150.0f, 140.0f, 110.0f, 60.0f, 0.0f}};
}
// The order is RELIEF, AXMAX, EXPO, SCALE. EXPO 2.21 lies well inside its limits 0.1 and 10, and
// SCALE 3280 well inside 20 and 200000, so these values give no note of their own.
constexpr model::Parameters<float> kFound = {150.0f, 2000.0f, 2.21101f, 3280.19556f};
constexpr float kMisfit = 0.00671233f;

TEST(DoubtfulFitNotes, NoneForAPlausibleFit) {
  EXPECT_EQ(doubtful_fit_notes(worked_example(), kMisfit, kFound), std::vector<std::string>{});
  // Heights up to a tenth above RELIEF and distances 0 and AXMAX are plausible.
  Profile edges = worked_example();
  // Exactly a tenth above RELIEF: 150 + 15 = 165. The note is for heights above that bound, so
  // equality must stay silent.
  edges.height[1] = 165.0f;
  EXPECT_EQ(doubtful_fit_notes(edges, kMisfit, kFound), std::vector<std::string>{});
}

TEST(DoubtfulFitNotes, EachFindingWithWhatToCheck) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One row of the table: the three inputs and the complete list of notes expected. Rows that test
  // one finding keep the other inputs plausible, so an extra note fails the row too.
  struct Case {
    const char* name;
    Profile profile;
    float misfit;
    model::Parameters<float> params;
    std::vector<std::string> notes;
  };
  Profile elevations = worked_example();
  // Even the lowest height becomes 0 + 1200, above the bound of 165, so all 5 count; the highest
  // is 150 + 1200 = 1350.
  for (float& h : elevations.height) h += 1200.0f;  // heights above sea level
  Profile negative = worked_example();
  // Only -500 and -20 count, as 0 is the centre itself. The misfit passed with this row is finite,
  // so the distance note stands alone.
  negative.distance = {-500.0f, -20.0f, 0.0f, 1000.0f, 2000.0f};
  Profile beyond = worked_example();
  // The farthest point, 2500, is not the last one, so the note has to search for it; 2000.5 shows
  // that a small excess over 2000 counts as well.
  beyond.distance = {0.0f, 500.0f, 1000.0f, 2500.0f, 2000.5f};
  Profile empty = worked_example();
  // Both lists are emptied together to keep distances and heights paired. With no points, the NaN
  // misfit is put down to the missing points.
  empty.distance.clear();
  empty.height.clear();
  Profile one = worked_example();
  // A single point checks the wording: "1 of 1 distance lies", where other rows have "2 of 5
  // distances lie".
  one.distance = {2400.0f};
  one.height = {0.0f};
  // The limit rows also cover values just short of a limit: EXPO 0.10009 against 0.1 and SCALE
  // 199900 against 200000 both count as ended there, and the note prints the value itself beside
  // the limits.
  const std::vector<Case> cases = {
      {"no points",
       empty,
       nan,
       kFound,
       {"the misfit is not a number: no points were read; the points begin on line 5, after the title, the RELIEF "
        "and AXMAX start values and a heading line"}},
      {"infinite misfit",
       worked_example(),
       inf,
       kFound,
       {"the misfit is infinite: check that lines 2 and 3 hold the start values of RELIEF (150) and AXMAX (2000), "
        "neither 0, that line 4 is the heading and the points follow it, and that the heights are of a size that "
        "single precision holds"}},
      {"EXPO at its upper limit",
       worked_example(),
       kMisfit,
       {150.0f, 2000.0f, 10.0f, 2403.34f},
       {"EXPO ended at its upper limit (10, limits 0.1 and 10): the best fit may lie beyond it; check that the "
        "profile has the shape of a hill about its centre and that AXMAX is the distance where it reaches its base"}},
      {"EXPO near its lower limit",
       worked_example(),
       kMisfit,
       {150.0f, 2000.0f, 0.10009f, 2403.34f},
       {"EXPO ended at its lower limit (0.10009, limits 0.1 and 10): the best fit may lie beyond it; check that the "
        "profile has the shape of a hill about its centre and that AXMAX is the distance where it reaches its base"}},
      {"SCALE at its lower limit",
       worked_example(),
       kMisfit,
       {150.0f, 2000.0f, 2.5f, 20.0f},
       {"SCALE ended at its lower limit (20, limits 20 and 200000): the best fit may lie beyond it; check that AXMAX "
        "is in the units of the distances"}},
      {"SCALE at its upper limit",
       worked_example(),
       kMisfit,
       {150.0f, 2000.0f, 2.5f, 199900.0f},
       {"SCALE ended at its upper limit (199900, limits 20 and 200000): the best fit may lie beyond it; check that "
        "AXMAX is in the units of the distances"}},
      {"absolute elevations",
       elevations,
       kMisfit,
       kFound,
       {"5 of 5 heights lie more than a tenth above RELIEF (150), the highest 1350: heights are measured above the "
        "base of the hill, not as absolute elevations"}},
      {"distances below zero",
       negative,
       kMisfit,
       kFound,
       {"2 of 5 distances lie below zero, the lowest -500: distances are measured from the hill centre outwards"}},
      {"distances beyond AXMAX",
       beyond,
       kMisfit,
       kFound,
       {"2 of 5 distances lie beyond AXMAX (2000), the farthest 2500: the model hill falls below zero there; check "
        "AXMAX, the distance at which the hill reaches its base"}},
      {"one point",
       one,
       kMisfit,
       kFound,
       {"1 of 1 distance lies beyond AXMAX (2000), the farthest 2400: the model hill falls below zero there; check "
        "AXMAX, the distance at which the hill reaches its base"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so number, order and full text must all match. A failed row does
    // not stop the later ones.
    EXPECT_EQ(doubtful_fit_notes(c.profile, c.misfit, c.params), c.notes);
  }
}

TEST(DoubtfulFitNotes, SeveralFindingsComeInTheirOrderAndHeldOrReversedLimitsGiveNone) {
  Profile profile = worked_example();
  // This one distance serves two findings: it is counted as below zero, and it turns the
  // explanation of the NaN misfit to the negative distance instead of to missing points.
  profile.distance[0] = -1.0f;
  profile.height[0] = 1000.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // EXPO 10 is at its upper limit and SCALE 20 at its lower one, so together with the misfit, the
  // height and the distance five findings are due.
  const auto notes = doubtful_fit_notes(profile, nan, {150.0f, 2000.0f, 10.0f, 20.0f});
  // An assertion that ends the test here, because the lines below index notes[0] to notes[4].
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0],
            "the misfit is not a number: the model has no value at a distance below zero (a power of a negative "
            "distance); measure the distances from the hill centre outwards");
  // The beginnings are enough to show the order, since the table above checks these texts in full.
  EXPECT_TRUE(notes[1].starts_with("EXPO ended at its upper limit "));
  EXPECT_TRUE(notes[2].starts_with("SCALE ended at its lower limit "));
  EXPECT_TRUE(notes[3].starts_with("1 of 5 heights lies more than a tenth above RELIEF "));
  EXPECT_TRUE(notes[4].starts_with("1 of 5 distances lies below zero"));

  // AXMAX 0 holds SCALE at 0 (both limits 0); a negative AXMAX reverses its
  // limits (and its return code says so). Neither is a search that ended at a
  // limit, and no distance lies beyond an AXMAX that is not positive.
  Profile held = worked_example();
  held.axmax = 0.0f;
  // A lone point at the centre with height 150 gives no height or below-zero note, leaving only
  // the AXMAX and SCALE rules under test.
  held.distance = {0.0f};
  held.height = {150.0f};
  EXPECT_EQ(doubtful_fit_notes(held, kMisfit, {150.0f, 0.0f, 2.5f, 0.0f}), std::vector<std::string>{});
  Profile reversed = held;
  // Here distance 0 is greater than AXMAX -2000, so a plain comparison would report it as beyond;
  // the note has to require a positive AXMAX first.
  reversed.axmax = -2000.0f;
  EXPECT_EQ(doubtful_fit_notes(reversed, kMisfit, {150.0f, -2000.0f, 2.5f, -20.0f}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnfit::driver
