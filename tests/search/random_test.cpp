// The run's random numbers: the Lehmer step unif, the run sequence r and the
// Box-Muller pairs of z.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "search/random.h"

namespace tarnfit::search {
namespace {

// A run's random state and its two routines r and z.
class RandomStreams : public ::testing::Test {
 protected:
  std::int32_t r_seed() const { return random.r_seed; }
  template <class Uniform>
  float z(float sigma, Uniform&& uniform) {
    return normal(sigma, uniform);
  }

  RandomState random;
  Evz& evz = random.evz;
  const UniformStream r{random.r_seed};
  const NormalStream normal{random.evz};
};

TEST_F(RandomStreams, RStartsFromItsFixedSeed) {
  struct Step {
    std::int32_t seed;
    std::uint32_t bits;
    float value;
  };
  const Step steps[] = {
      {1900211092, 0x3F6285D7u, 0.88485473f},
      {1618508707, 0x3F40F0F7u, 0.75367683f},
      {100482000, 0x3D3FA77Au, 0.046790577f},
  };
  for (const Step& step : steps) {
    const float value = r(0.0f);
    EXPECT_EQ(r_seed(), step.seed);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), step.bits) << value;
    EXPECT_EQ(value, step.value);
  }
}

TEST(Unif, StepsTheSeedAndScalesByTwoToTheMinus31) {
  struct Case {
    std::int32_t seed;
    std::int32_t next_seed;
    float value;
  };
  const Case cases[] = {
      {1, 16807, 7.826369e-06f},
      {16807, 282475249, 0.13153780f},
      {127773, 2147480811, 0.99999869f},  // the step goes negative and is corrected
      {739806647, 2147483646, 1.0f},      // the largest seed rounds to exactly 1
      // 1073741888 * 2^-31 lies halfway between 0.5 and the next float: the tie
      // goes to the even 0.5 (a scale of 1/2147483647 would round it up).
      {600853326, 1073741888, 0.5f},
  };
  for (const Case& c : cases) {
    std::int32_t seed = c.seed;
    const float value = unif(seed);
    EXPECT_EQ(seed, c.next_seed) << "from " << c.seed;
    EXPECT_EQ(value, c.value) << "from " << c.seed;
  }
}

// A uniform source that hands out given values and counts what it gave.
struct RecordingUniform {
  std::vector<float> values;
  std::size_t drawn = 0;
  float operator()(float /*dummy*/) { return values.at(drawn++); }
};

constexpr float kU1 = 0.88485473f;
constexpr float kU2 = 0.75367683f;
constexpr double kNear = 2e-6;

TEST_F(RandomStreams, ZDeliversThePairSineFirstScaledByEachCallsSigma) {
  struct Case {
    float first_sigma;
    float second_sigma;
    double first;
    double second;
  };
  const Case cases[] = {
      {1.0f, 1.0f, -0.494503, 0.0114262},
      {2.0f, 1.0f, -0.989006, 0.0114262},
      {1.0f, 2.0f, -0.494503, 0.0228524},
      {0.0f, 1.0f, 0.0, 0.0114262},  // sigma 0 still draws both values
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sigma " << c.first_sigma << " then " << c.second_sigma);
    evz = Evz{};
    RecordingUniform uniform{{kU1, kU2}};
    EXPECT_NEAR(z(c.first_sigma, uniform), c.first, kNear);
    EXPECT_EQ(uniform.drawn, 2u);
    EXPECT_EQ(evz.state, 2);
    EXPECT_NEAR(evz.radius, 0.494635, kNear);
    EXPECT_NEAR(evz.angle, 4.735491, kNear);
    EXPECT_NEAR(z(c.second_sigma, uniform), c.second, kNear);
    EXPECT_EQ(uniform.drawn, 2u);  // the cosine value costs no draw
    EXPECT_EQ(evz.state, 1);
  }
}

TEST_F(RandomStreams, AnyStateButTwoDiscardsThePendingCosine) {
  for (const std::int32_t state : {1, 0, 3, -1}) {
    SCOPED_TRACE(state);
    evz = Evz{};
    // The second pair repeats the first, so a new pair gives the sine value again
    // where the pending cosine would have given 0.0114262.
    RecordingUniform uniform{{kU1, kU2, kU1, kU2}};
    z(1.0f, uniform);
    evz.state = state;
    EXPECT_NEAR(z(1.0f, uniform), -0.494503, kNear);
    EXPECT_EQ(uniform.drawn, 4u);
    EXPECT_EQ(evz.state, 2);
  }
}

TEST_F(RandomStreams, StartNewPairDiscardsThePendingCosine) {
  RecordingUniform uniform{{kU1, kU2, kU1, kU2}};
  z(1.0f, uniform);
  normal.start_new_pair();
  EXPECT_NEAR(z(1.0f, uniform), -0.494503, kNear);
  EXPECT_EQ(uniform.drawn, 4u);
}

TEST(RandomState, EachRunHasItsOwnStreams) {
  // Two states side by side: drawing from one leaves the other where it was.
  RandomState first;
  RandomState second;
  const UniformStream r1(first.r_seed);
  const UniformStream r2(second.r_seed);
  const NormalStream z1(first.evz);
  const float a = z1(1.0f, r1);
  EXPECT_EQ(second.r_seed, kRSeedStart);
  EXPECT_EQ(second.evz.state, 0);
  const NormalStream z2(second.evz);
  EXPECT_EQ(z2(1.0f, r2), a);
  EXPECT_EQ(first.r_seed, second.r_seed);
}

TEST_F(RandomStreams, ZDrawsItsPairFromR) {
  EXPECT_NEAR(z(1.0f, r), -0.494503, kNear);
  EXPECT_EQ(r_seed(), 1618508707);
  EXPECT_NEAR(z(1.0f, r), 0.0114262, kNear);
  EXPECT_EQ(r_seed(), 1618508707);
  EXPECT_EQ(r(0.0f), 0.046790577f);
}

}  // namespace
}  // namespace tarnfit::search
