/*
 * Checks the effects sample by sample at 48 kHz, where 30 ms is 1,440 samples. Some tests start
 * from natural and go through the fade; the others use playing to begin inside an effect at full
 * level. Single impulses reveal delays, steady inputs reveal gains, and sines reveal the phone's
 * band. Many expected values are derived from the constants in the effect code, so the two must
 * change together.
 */
#include "audio/effects/voice_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lvx::audio {
namespace {

constexpr float kRate = 48'000.0f;
constexpr std::uint8_t kNatural = 0, kHall = 1, kDouble = 2, kRobot = 3, kPhone = 4, kHigh = 5, kLow = 6;

// Setting current directly skips the fade, since fade already starts at 1. The calls that follow
// must ask for the same effect, or a fade-out begins.
VoiceEffects playing(std::uint8_t effect) {
  VoiceEffects fx(kRate);
  fx.current = effect;
  return fx;
}

TEST(VoiceEffects, LineLengthsAt48kHz) {
  // 0.06 × 48,000 is 2,880, and the robot comb is 436 whole samples of 48,000 / 110 plus 4.
  VoiceEffects fx(kRate);
  EXPECT_EQ(fx.history.size(), 2'880u);
  EXPECT_EQ(fx.robot_comb.size(), 440u);
  EXPECT_EQ(fx.hall.pre_delay.line.size(), 960u);
  EXPECT_EQ(fx.current, kNatural);
  EXPECT_EQ(fx.fade, 1.0f);
}

TEST(VoiceEffects, ChangeFadesOutSwitchesAtSilenceAndFadesIn) {
  VoiceEffects fx(kRate);
  int switched_at = -1;
  float previous = 1.0f;
  for (int i = 0; i < 4'000; ++i) {
    const EffectSample s = apply_effect(fx, 1.0f, kHall);
    if (switched_at < 0) {
      if (fx.current == kHall) {
        switched_at = i;
        // The sample that makes the switch already runs the new effect, but with a fade of exactly
        // 0.
        EXPECT_EQ(s.left, 0.0f);
        EXPECT_EQ(s.right, 0.0f);
      } else {
        EXPECT_LE(s.left, previous);  // natural fades out steadily
        previous = s.left;
      }
    }
  }
  // 1,440 steps of 1/1,440 from 1 reach 0 (within rounding of the float steps).
  EXPECT_NEAR(switched_at, 1'439, 2);
  EXPECT_EQ(fx.fade, 1.0f);

  // Fade at the middle of the fade-in is a half.
  VoiceEffects again(kRate);
  // The first switched_at + 1 calls end at the switch with the fade at 0; 720 more steps of
  // 1/1,440 bring it to a half.
  for (int i = 0; i < switched_at + 1 + 720; ++i) apply_effect(again, 0.0f, kHall);
  EXPECT_NEAR(again.fade, 0.5f, 0.01f);
}

TEST(VoiceEffects, AskingBackForTheCurrentEffectTurnsTheFadeUpWithoutASwitch) {
  VoiceEffects fx(kRate);
  for (int i = 0; i < 480; ++i) apply_effect(fx, 0.5f, kHall);  // 10 ms
  // A third of the way down, at about 0.667, the request turns back. The fade then needs 480
  // samples to return to 1, well within the 1,000 below.
  EXPECT_NEAR(fx.fade, 1.0f - 480.0f / 1440.0f, 1e-3);
  float lowest = fx.fade;
  for (int i = 0; i < 1'000; ++i) {
    const EffectSample s = apply_effect(fx, 0.5f, kNatural);
    EXPECT_EQ(fx.current, kNatural);
    EXPECT_GT(s.left, 0.0f);
    lowest = std::min(lowest, fx.fade);
  }
  EXPECT_EQ(fx.fade, 1.0f);
  EXPECT_GT(lowest, 0.6f);
}

TEST(VoiceEffects, NaturalPassesTheVoiceAndTheSendIsTheMean) {
  VoiceEffects fx(kRate);
  for (float x : {0.25f, -0.5f, 1.0f}) {
    const EffectSample s = apply_effect(fx, x, kNatural);
    EXPECT_EQ(s.left, x);
    EXPECT_EQ(s.right, x);
    // Exact equality works because the fade is 1 and the mean of two equal sides is that same
    // value.
    EXPECT_EQ(s.send, x);
  }
}

TEST(VoiceEffects, SaturatingEffectsStayWithinTheirBounds) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> loud(-10.0f, 10.0f);
  for (auto [effect, bound] : {std::pair{kPhone, 0.75f}, std::pair{kRobot, 1.0f}}) {
    VoiceEffects fx = playing(effect);
    for (int i = 0; i < 48'000; ++i) {
      // The constant builds up in the robot's feedback loop towards 5 / (1 - 0.86), about 36, so
      // its tanh is driven hard. The bounds themselves are allowed, as tanh can round to exactly
      // 1.
      const float x = i < 24'000 ? 5.0f : loud(rng);  // a constant, then noise
      const EffectSample s = apply_effect(fx, x, effect);
      ASSERT_LE(std::abs(s.left), bound) << int(effect) << " " << i;
      ASSERT_LE(std::abs(s.right), bound) << int(effect) << " " << i;
    }
  }
}

TEST(VoiceEffects, DoubleDelaysStayBetween18And32AndAHalfMilliseconds) {
  // The longest delay, 32.5 ms, is shorter than the 40 ms spacing, so each copy arrives before the
  // next impulse. Three seconds cover more than one full swing of both delays.
  VoiceEffects fx = playing(kDouble);
  // Impulses 40 ms apart over 3 s; find each copy's centre on both sides.
  const int spacing = 1'920;
  std::vector<float> left, right;
  for (int i = 0; i < 3 * 48'000; ++i) {
    const EffectSample s = apply_effect(fx, i % spacing == 0 ? 1.0f : 0.0f, kDouble);
    left.push_back(s.left);
    right.push_back(s.right);
  }
  for (int start = 0; start + spacing <= static_cast<int>(left.size()); start += spacing) {
    // The undelayed voice stands alone at the impulse; the sums below start one sample later to
    // leave it out.
    EXPECT_NEAR(left[start], 0.8f, 1e-6);
    for (const auto* side : {&left, &right}) {
      double weight = 0, moment = 0;
      for (int k = 1; k < spacing; ++k) {
        weight += (*side)[start + k];
        moment += k * (*side)[start + k];
      }
      EXPECT_NEAR(weight, 0.65, 0.03);  // the moving delay smears the copy a little
      // The weighted mean position is the copy's centre in samples, and 48 samples make a
      // millisecond.
      const double delay_ms = moment / weight / 48.0;
      EXPECT_GE(delay_ms, 18.0);
      EXPECT_LE(delay_ms, 32.5);
      if (side == &left) EXPECT_LE(delay_ms, 24.0);
      else EXPECT_GE(delay_ms, 25.5);
    }
  }
}

TEST(VoiceEffects, RobotLoopAnswersOneResonatorPeriodLater) {
  VoiceEffects fx = playing(kRobot);
  std::vector<float> out;
  for (int i = 0; i < 1'000; ++i) out.push_back(apply_effect(fx, i == 0 ? 1.0f : 0.0f, kRobot).left);
  EXPECT_NE(out[0], 0.0f);
  // The robot reads its comb before storing, so the impulse comes back after 436 + 1 samples and
  // everything in between is exactly zero.
  for (int i = 1; i < 437; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_NE(out[437], 0.0f);  // 48,000 / 110 = 436.36: the loop delay is D + 1 samples
}

TEST(VoiceEffects, PhoneRemovesTheLowAndHighEnds) {
  auto level = [](float hz) {
    VoiceEffects fx = playing(kPhone);
    double peak = 0;
    for (int i = 0; i < 24'000; ++i) {
      // The small amplitude keeps the tanh nearly linear, so the peaks compare the filters and not
      // the saturation.
      const float x = 0.1f * std::sin(6.2831853f * hz * static_cast<float>(i) / kRate);
      const float y = apply_effect(fx, x, kPhone).left;
      // The first half is skipped to let the filters settle.
      if (i > 12'000) peak = std::max(peak, static_cast<double>(std::abs(y)));
    }
    return peak;
  };
  const double mid = level(1'200.0f);
  EXPECT_GT(mid, 3 * level(60.0f));
  EXPECT_GT(mid, 3 * level(12'000.0f));
}

TEST(VoiceEffects, HighAndLowShareOnePhaseThatSweepsTheDelay) {
  VoiceEffects fx(kRate);
  const float window = 1'440.0f;
  const float up = (1.0f - std::exp2(5.0f / 12.0f)) / window;
  pitch_shift_voice(fx, 5.0f);
  // The first step up goes from 0 to about -0.00023 and wraps to just under 1.
  EXPECT_NEAR(fx.pitch_phase, 1.0f + up, 1e-6);
  for (int i = 0; i < 99; ++i) pitch_shift_voice(fx, 5.0f);
  const float after_high = fx.pitch_phase;
  pitch_shift_voice(fx, -5.0f);
  const float down = (1.0f - std::exp2(-5.0f / 12.0f)) / window;
  // The low shift starts from where the high one stopped and moves the phase the other way,
  // without a reset.
  EXPECT_NEAR(fx.pitch_phase, after_high + down, 1e-5);

  // A steady input comes out at its level: the two gains add up to 1.
  VoiceEffects steady = playing(kHigh);
  for (int i = 0; i < 10'000; ++i) {
    const EffectSample s = apply_effect(steady, 0.5f, kHigh);
    // By then the steady input has filled the 2,880-sample history, so both taps read 0.5.
    if (i > 3'000) {
      ASSERT_NEAR(s.left, 0.5f, 1e-4) << i;
    }
  }
  VoiceEffects low = playing(kLow);
  for (int i = 0; i < 10'000; ++i) {
    const EffectSample s = apply_effect(low, 0.5f, kLow);
    if (i > 3'000) {
      ASSERT_NEAR(s.left, 0.5f, 1e-4) << i;
    }
  }
}

TEST(VoiceEffects, HallAddsTheReverbToTheDryVoice) {
  VoiceEffects fx = playing(kHall);
  const EffectSample first = apply_effect(fx, 1.0f, kHall);
  EXPECT_NEAR(first.left, 0.85f, 1e-6);  // the reverb is still in its pre-delay
  EXPECT_NEAR(first.right, 0.85f, 1e-6);
  bool wet = false;
  // The input is now zero and so is the dry part, so any sound left must come from the reverb.
  for (int i = 0; i < 5'000; ++i) wet |= apply_effect(fx, 0.0f, kHall).left != 0.0f;
  EXPECT_TRUE(wet);
}

TEST(VoiceEffects, OnlyTheCurrentEffectAdvancesItsState) {
  VoiceEffects fx = playing(kDouble);
  for (int i = 0; i < 100; ++i) apply_effect(fx, 0.3f, kDouble);
  const float phase_1 = fx.double_phase_1;
  // Switching by hand avoids the fade, during which the double voice would still run and move its
  // phase.
  fx.current = kNatural;
  for (int i = 0; i < 100; ++i) apply_effect(fx, 0.3f, kNatural);
  EXPECT_EQ(fx.double_phase_1, phase_1);
  EXPECT_EQ(fx.ring_phase, 0.0f);
  EXPECT_EQ(fx.phone_state[0], 0.0f);
}

}  // namespace
}  // namespace lvx::audio
