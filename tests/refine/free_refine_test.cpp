// The refinement with a free RELIEF (and AXMAX) on profiles where it once
// stopped above the bounded minimum: a nearly flat profile, whose valleys lie
// within a few percent of each other, one whose minimum lies on the upper
// limit of AXMAX, and a hill whose minimum lies in a corner of EXPO × SCALE
// with RELIEF 5.6 times its start; each against the lowest misfit of a dense
// grid made here, RELIEF at its best at each node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "refine/refine.h"

namespace tarnfit::refine {
namespace {

struct Point {
  float distance, height;
};

// Generated profiles (bench/fit-quality's kinds) in single precision.
const Point kFlat[] = {
    {0.12488423f, 2.7257557f}, {0.12519255f, 2.5522866f}, {0.16753635f, 2.4305396f}, {0.23227121f, 2.7110672f},
    {0.4001626f, 2.326548f},   {0.78873175f, 2.6224318f}, {0.8834544f, 2.431952f},   {0.88750434f, 2.2772305f},
    {0.9028627f, 2.5585368f},  {1.285843f, 2.4290771f},   {1.3153621f, 2.577134f},   {1.3633022f, 2.5624518f},
    {1.8581239f, 2.3832824f},  {1.859696f, 2.58591f},     {1.9116223f, 2.663835f},   {1.925079f, 2.5932696f},
    {2.0324817f, 2.3967092f},  {2.2217295f, 2.488747f},   {2.8827913f, 2.4232154f},  {3.3071797f, 2.308643f},
    {3.31395f, 2.60559f},      {3.3330572f, 2.6351326f},  {3.4035401f, 2.5578136f},  {3.4412215f, 2.500533f},
    {3.547266f, 2.5522728f},   {3.5621302f, 2.608634f},   {3.7591844f, 2.4252396f},  {3.772844f, 2.517342f},
    {3.9621441f, 2.5016024f},  {4.099002f, 2.345498f},    {4.28313f, 2.3062003f},    {4.5042124f, 2.2860901f},
    {4.615015f, 2.5531392f},   {4.739099f, 2.4441264f},   {4.786794f, 2.3286455f},   {4.878797f, 2.459256f},
    {5.020719f, 2.467989f},    {5.24017f, 2.4957228f},    {5.381626f, 2.6583085f},   {5.400251f, 2.4467053f},
    {6.018819f, 2.3690794f},
};
const Point kCornerHill[] = {
    {577.635f, 1632.4463f},     {737.3975f, 1592.4641f},  {3247.675f, 1214.1628f},  {3453.083f, 1210.2488f},
    {3763.7683f, 1208.505f},    {3859.8528f, 1175.81f},   {4156.784f, 1169.2839f},  {5638.008f, 1089.187f},
    {5844.3447f, 1024.2646f},   {8058.8804f, 969.51587f}, {8593.507f, 923.5077f},   {10591.495f, 839.4816f},
    {11713.415f, 869.1218f},    {11766.67f, 821.0237f},   {11767.83f, 820.0151f},   {12696.739f, 861.8527f},
    {14722.339f, 761.60394f},   {15378.397f, 753.22235f}, {15502.549f, 719.72974f}, {15826.85f, 712.62695f},
    {15836.694f, 725.33594f},   {16284.061f, 687.42957f}, {16525.502f, 727.04047f}, {19376.555f, 630.90674f},
    {19785.2f, 639.3518f},      {22013.953f, 605.9053f},  {23318.832f, 561.9957f},  {23825.516f, 598.6693f},
    {25276.26f, 542.24744f},    {25588.03f, 573.7772f},   {25990.295f, 524.5679f},  {26139.62f, 561.3389f},
    {26536.72f, 545.346f},      {26587.035f, 566.76794f}, {29187.752f, 501.88675f}, {31131.537f, 492.7882f},
    {31626.828f, 459.01843f},   {33562.28f, 472.35672f},  {34090.676f, 482.13153f}, {35019.49f, 475.00665f},
    {35144.97f, 475.9573f},     {36448.95f, 399.4f},      {37720.324f, 394.6857f},  {38288.848f, 396.87628f},
    {41082.676f, 380.6407f},    {41112.63f, 359.74866f},  {41340.07f, 377.22006f},  {42504.12f, 347.1443f},
    {43210.273f, 341.0937f},    {43358.168f, 357.34647f}, {43575.465f, 352.12836f}, {44984.53f, 329.627f},
    {44993.777f, 329.27185f},   {45385.09f, 338.0441f},   {45619.754f, 348.25546f}, {46962.76f, 366.91006f},
    {49072.492f, 317.6735f},    {51532.73f, 335.14465f},  {51612.297f, 321.3785f},  {52713.617f, 289.84894f},
    {54040.79f, 246.69669f},    {54562.254f, 266.63028f}, {54749.637f, 265.8809f},  {56188.375f, 278.7587f},
    {56434.77f, 269.02554f},    {57233.645f, 235.40736f}, {57771.695f, 268.7927f},  {58279.957f, 222.46497f},
    {58669.93f, 268.56345f},    {59359.56f, 274.03687f},  {63023.31f, 196.23541f},  {64119.555f, 178.59563f},
    {65550.1f, 201.71237f},     {65604.81f, 195.30223f},  {68587.97f, 181.44691f},  {68947.46f, 160.48306f},
    {70441.24f, 165.68753f},    {71002.695f, 198.42993f}, {71024.98f, 171.75331f},  {71322.99f, 157.36545f},
    {75608.19f, 145.70218f},    {76292.43f, 106.05799f},  {77848.66f, 134.95767f},  {79421.97f, 159.06203f},
    {79919.734f, 122.39554f},   {80538.4f, 125.286606f},  {81250.805f, 110.83494f}, {81709.93f, 124.28368f},
    {81941.01f, 142.96411f},    {82244.35f, 117.95703f},  {83430.14f, 145.90198f},  {83544.984f, 115.37069f},
    {84220.07f, 88.55424f},     {84410.62f, 92.01717f},   {84631.07f, 78.211914f},  {85009.445f, 100.648056f},
    {86196.8f, 115.45818f},     {88701.47f, 80.36298f},   {90389.93f, 93.38127f},   {91153.08f, 91.58388f},
    {92461.23f, 94.83511f},     {92673.83f, 53.648674f},  {93218.97f, 85.3018f},    {93641.555f, 72.58337f},
    {94718.84f, 45.499676f},    {95924.695f, 84.42756f},  {96467.02f, 64.53028f},   {97470.484f, 28.43816f},
    {98176.305f, 53.171093f},   {100710.68f, 34.603024f}, {100786.695f, 77.51047f}, {100792.9f, 19.415585f},
    {101018.375f, -1.9720823f}, {101448.6f, 73.76381f},   {101720.87f, 51.06303f},  {101846.66f, 37.188637f},
    {102435.234f, 11.807725f},  {102873.64f, 28.550594f}, {104146.91f, 5.386405f},  {106339.8f, -0.68205416f},
    {106449.695f, 9.069692f},   {106552.07f, 11.645219f}, {108337.86f, 51.75708f},  {108666.516f, 33.73623f},
    {109084.234f, 14.426875f},
};
const Point kFlatToTheAxmaxLimit[] = {
    {0.038886603f, 0.054003358f}, {0.098114036f, 0.055326313f}, {0.21830517f, 0.054256294f}, {0.48275375f, 0.0510639f},
    {0.64249516f, 0.051494356f},  {0.7551822f, 0.05512742f},    {0.8949798f, 0.05580426f},   {1.1183017f, 0.05345361f},
    {1.1601257f, 0.05381661f},    {1.2807212f, 0.052040696f},   {1.3727139f, 0.054548513f},  {1.8271463f, 0.050847035f},
    {2.2592928f, 0.05465546f},    {2.3213873f, 0.05311733f},    {2.329622f, 0.05271879f},    {2.4374304f, 0.055299886f},
    {2.591002f, 0.054105207f},    {2.6101995f, 0.053962678f},   {2.6279616f, 0.053049255f},  {2.7302089f, 0.05384469f},
    {3.1670797f, 0.049808603f},   {3.198062f, 0.050637927f},    {3.2190309f, 0.050983436f},  {3.3517194f, 0.057117328f},
    {3.4017875f, 0.055458494f},   {3.4208102f, 0.05275045f},    {3.7768586f, 0.05259876f},   {4.1018267f, 0.052298892f},
    {4.194384f, 0.052735128f},    {4.2196484f, 0.054539103f},   {4.2352166f, 0.053047746f},  {4.253876f, 0.052517775f},
    {4.3053026f, 0.054538906f},   {4.3281007f, 0.053773247f},   {4.3659616f, 0.0555621f},    {4.4971147f, 0.053135514f},
    {4.7705793f, 0.053153597f},   {4.89595f, 0.051150005f},     {4.9695463f, 0.055424057f},  {5.294759f, 0.049734846f},
    {5.471395f, 0.053719603f},
};

Profile profile_of(std::span<const Point> points) {
  Profile p;
  for (const Point& point : points) {
    p.distance.push_back(point.distance);
    p.height.push_back(point.height);
  }
  p.relief = *std::max_element(p.height.begin(), p.height.end());
  p.axmax = p.distance.back();
  return p;
}

// The lowest misfit on a dense grid over EXPO × SCALE (evenly spaced in their
// logarithms, both limits of each included; SCALE's box that of the start
// AXMAX), AXMAX at `axmax`, RELIEF at its best at each node within a factor of
// 10 of the start: the misfit is a quadratic in c = 1/RELIEF, and Σ(c h − s)²
// is least at c = Σhs/Σh², clamped to c's range. No lower than the bounded
// minimum over the free parameters.
double brute_force_minimum(const Profile& p, double axmax, int values = 301) {
  const double relief = p.relief, start_axmax = p.axmax;
  double height_squares = 0.0;
  for (const float h : p.height) height_squares += static_cast<double>(h) * h;
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < values; ++i) {
    const double expo = 0.1 * std::pow(100.0, static_cast<double>(i) / (values - 1));
    for (int j = 0; j < values; ++j) {
      const double scale = start_axmax / 100.0 * std::pow(1e4, static_cast<double>(j) / (values - 1));
      double products = 0.0, shape_squares = 0.0;
      for (std::size_t k = 0; k < p.distance.size(); ++k) {
        const double x = p.distance[k];
        const double s = (1.0 - std::pow(x / axmax, expo)) / (1.0 + std::pow(x / scale, expo));
        products += p.height[k] * s;
        shape_squares += s * s;
      }
      const double c = std::clamp(products / height_squares, 1.0 / (10.0 * relief), 10.0 / relief);
      const double sum = c * c * height_squares - 2.0 * c * products + shape_squares;
      best = std::min(best, 1000.0 * sum / static_cast<double>(p.distance.size()));
    }
  }
  return best;
}

TEST(FreeRefine, ReachesTheLowestMisfitWhereItOnceStoppedShort) {
  struct Case {
    const char* what;
    Profile profile;
    float search_expo, search_scale;  // the search's point for it
    bool free_axmax;
    double axmax;  // of the brute force, relative to the start AXMAX
  };
  const Case cases[] = {
      // The minimum at EXPO 0.1 with SCALE inside its box and RELIEF on its
      // upper limit; the grid's sample of the points showed another valley.
      {"flat", profile_of(kFlat), 9.999997f, 14.465292f, false, 1.0},
      // The minimum in the corner EXPO 0.1, SCALE AXMAX/100, at RELIEF 5.6
      // times its start; the run from the search's point ends at SCALE
      // 100 × AXMAX.
      {"hill, the minimum in a corner", profile_of(kCornerHill), 0.64201665f, 39710.71f, false, 1.0},
      // With AXMAX free too: the minimum at AXMAX and SCALE on their upper
      // limits, EXPO 1.7; another valley at EXPO 8.5 lies 0.3% above it.
      {"flat, the minimum on the AXMAX limit", profile_of(kFlatToTheAxmaxLimit), 9.999997f, 13.149644f, true, 10.0},
  };
  for (const Case& c : cases) {
    Options options;
    options.free_relief = true;
    options.free_axmax = c.free_axmax;
    const Parameters<double> start{c.profile.relief, c.profile.axmax, c.search_expo, c.search_scale};
    const Refined r = refine(c.profile, start, options);
    ASSERT_TRUE(r.ok) << c.what << ": " << r.failure;
    const double reference = brute_force_minimum(c.profile, c.axmax * c.profile.axmax);
    EXPECT_LE(r.misfit, reference * (1.0 + 1e-6)) << c.what << ": reference " << reference;
    EXPECT_LE(r.misfit, r.search_misfit) << c.what;
    // A free fit ends no higher than the one with RELIEF and AXMAX held.
    EXPECT_LE(r.misfit, refine(c.profile, start).misfit) << c.what;
  }
}

}  // namespace
}  // namespace tarnfit::refine
