/*
 * Pins the reverb's delay lengths at 48 kHz and follows a single impulse from its first audible
 * sample until outputs and comb memory are exactly zero.
 */
#include "audio/reverb/reverb.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lvx::audio {
namespace {

TEST(Reverb, LineLengthsAt48kHz) {
  Reverb reverb(48'000.0f, kEchoRoom);
  EXPECT_EQ(reverb.pre_delay.line.size(), 960u);
  const std::size_t combs_left[8] = {1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760};
  // The right channel's spread of 23 becomes about 25 samples at 48 kHz, so its combs are each 25
  // longer than the left ones: 1215 becomes 1240.
  const std::size_t combs_right[8] = {1240, 1318, 1415, 1501, 1573, 1648, 1720, 1785};
  const std::size_t all_left[4] = {605, 480, 371, 245}, all_right[4] = {630, 505, 396, 270};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(reverb.left.combs[i].delay.line.size(), combs_left[i]) << i;
    EXPECT_EQ(reverb.right.combs[i].delay.line.size(), combs_right[i]) << i;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reverb.left.allpasses[i].line.size(), all_left[i]) << i;
    EXPECT_EQ(reverb.right.allpasses[i].line.size(), all_right[i]) << i;
  }
}

TEST(Reverb, ImpulseArrivesAfterThePreDelayAndDecaysToExactZeros) {
  for (float room : {kHallRoom, kEchoRoom}) {
    SCOPED_TRACE(room);
    Reverb reverb(48'000.0f, room);
    bool heard_early = false, heard = false;
    StereoSample s = reverb_stereo(reverb, 1.0f);
    heard_early |= s.left != 0.0f || s.right != 0.0f;
    // Nothing before the pre-delay and the shortest comb have passed.
    for (int i = 1; i < 960 + 1215; ++i) {
      // The impulse leaves the pre-delay at call 960 and the shortest left comb at call 2175. The
      // allpasses pass part of their input on at once and add no further wait, so calls 1 to 2174
      // must be silent.
      s = reverb_stereo(reverb, 0.0f);
      heard_early |= s.left != 0.0f || s.right != 0.0f;
    }
    EXPECT_FALSE(heard_early);
    int last_sound = 0;
    for (int i = 0; i < 48'000 * 60; ++i) {
      s = reverb_stereo(reverb, 0.0f);
      ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right));
      if (s.left != 0.0f || s.right != 0.0f) {
        heard = true;
        last_sound = i;
        ASSERT_FALSE(std::fpclassify(s.left) == FP_SUBNORMAL || std::fpclassify(s.right) == FP_SUBNORMAL) << i;
      }
    }
    EXPECT_TRUE(heard);
    EXPECT_LT(last_sound, 48'000 * 59);  // it has settled well before the end
    for (const auto* ch : {&reverb.left, &reverb.right}) {
      for (const auto& comb : ch->combs) {
        // Checks the stored samples too, since the last outputs alone would not show that the
        // combs have emptied.
        for (float v : comb.delay.line) ASSERT_EQ(v, 0.0f);
      }
    }
  }
}

}  // namespace
}  // namespace lvx::audio
