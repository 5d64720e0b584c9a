#include "app/show/applause.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lvx {
namespace {

TEST(RoundScore, FollowsTheFormula) {
  struct Case {
    float peak;
    std::uint32_t reactions;
    std::uint64_t guests;
    std::uint8_t score;
  };
  const Case cases[] = {
      {0.0f, 0, 0, 0},       // a silent room without reactions
      {1.0f, 0, 3, 100},     // a full peak is 100 whatever the reactions
      {1.0f, 50, 3, 100},
      {0.5f, 8, 1, 96},      // 100 × (1 − 0.5 × e^−2.5) = 95.9
      {0.5f, 8, 0, 96},      // no guest here counts as one
      {0.5f, 0, 1, 50},
      {0.5f, 8, 2, 86},      // 100 × (1 − 0.5 × e^−1.25) = 85.7
      {0.0f, 8, 1, 92},      // 8 reactions per guest close about 92 % of the gap
      {0.0f, std::numeric_limits<std::uint32_t>::max(), 1, 100},
      {0.125f, 0, 1, 13},    // 12.5 rounds away from zero
      {NAN, 0, 1, 0},        // never a garbage byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "peak " << c.peak << " reactions " << c.reactions << " guests " << c.guests);
    EXPECT_EQ(round_score(ApplauseRound{0.0f, c.peak, c.reactions}, c.guests), c.score);
  }
}

TEST(MeasureRound, RisesASixthOfTheWayEachStep) {
  ApplauseRound round;
  measure_round(round, 0.01f);  // -40 dB: loudness 6/38
  EXPECT_NEAR(round.level, (6.0f / 38.0f) / 6.0f, 1e-6);
  EXPECT_FLOAT_EQ(round.peak, round.level);

  ApplauseRound loud;
  for (int i = 0; i < 60; ++i) measure_round(loud, 1.0f);
  EXPECT_GT(loud.level, 0.99f);
  const float peak = loud.peak;
  for (int i = 0; i < 3; ++i) measure_round(loud, 0.0f);  // silence lowers the level, not the peak
  EXPECT_LT(loud.level, peak);
  EXPECT_FLOAT_EQ(loud.peak, peak);

  ApplauseRound quiet;
  measure_round(quiet, 0.0f);
  measure_round(quiet, NAN);
  measure_round(quiet, -1.0f);
  EXPECT_EQ(quiet, ApplauseRound{});
}

TEST(AddReactions, StaysAtTheLargestCount) {
  EXPECT_EQ(add_reactions(3, 4), 7u);
  EXPECT_EQ(add_reactions(0, 5'000'000'000ULL), 4'294'967'295u);
  EXPECT_EQ(add_reactions(4'294'967'290u, 5), 4'294'967'295u);
  EXPECT_EQ(add_reactions(4'294'967'290u, 100), 4'294'967'295u);
  EXPECT_EQ(add_reactions(4'294'967'295u, std::numeric_limits<std::uint64_t>::max()), 4'294'967'295u);
}

}  // namespace
}  // namespace lvx
