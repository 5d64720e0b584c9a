/*
 * Fills output periods by hand from a prepared ring and checks both what is heard and what the
 * shared counters report. A test pushes frames, moves the capture position and asks for a period;
 * the lag between the next frame to play and that position decides between silence, play, skipping
 * ahead and giving up a slowed tempo. The tests start no thread and open no device, so counts can
 * be checked to the frame. The last test feeds a sine through the per-sample filter and compares
 * the two sides.
 */
#include "audio/io/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lvx::audio {
namespace {

constexpr std::size_t F = 441;
constexpr std::uint64_t T = kAiTargetLatencyFrames;

struct RenderTest : ::testing::Test {
  explicit RenderTest(EngineMode mode = EngineMode::AiStandard) : shared(mode, 1.0f, 1.0f, 1.0f), state(mode, ring, shared) {
    // Play is silent while this is false, so it must be set before a test can expect sound.
    shared.parked.store(true);
    out.resize(2 * 4096);
  }
  // Separated frames of the current generation, each `mix`, captured at the next positions.
  void push(std::size_t n, float mix = 0.0005f, float voice = 0.0f) {
    for (std::size_t i = 0; i < n; ++i)
      ring.push(SplitFrame{mix, mix, voice, voice, next++, shared.generation.load()});
  }
  void capture_to(std::uint64_t c) { shared.captured_frames.store(c); }
  // Returns the peak over both channels. The buffer holds 4,096 stereo frames, so n must not
  // exceed that. The default mix of 0.0005 is heard as 0.5, because the sound is recorded at the
  // park level: 0.0005 / 0.001 = 0.5.
  float period(std::size_t n = F) {
    fill_output(state, out.data(), n);
    float peak = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::fabs(out[i]));
    return peak;
  }
  // The ring and the shared state stay declared before the render state, which is built from both;
  // members are initialised in declaration order.
  SeparatedRing ring{400'000};
  EngineShared shared;
  RenderState state;
  std::uint64_t next = 0;
  std::vector<float> out;
};

TEST_F(RenderTest, SilentUntilTheLagReachesTheTargetThenPlays) {
  push(T + 2'000);
  capture_to(T - 1);
  EXPECT_EQ(period(), 0.0f);
  EXPECT_EQ(shared.frames_played.load(), 0u);
  capture_to(T);  // exactly T plays
  EXPECT_NEAR(period(), 0.5f, 1e-3f);
  EXPECT_EQ(shared.frames_played.load(), F);
  EXPECT_EQ(shared.behind_frames.load(), T);
  EXPECT_EQ(shared.dropouts.load(), 0u);
}

TEST_F(RenderTest, UnparkedMusicIsSilentButTimeGoesOn) {
  push(T + 2'000);
  capture_to(T);
  shared.parked.store(false);
  EXPECT_EQ(period(), 0.0f);
  EXPECT_EQ(shared.frames_played.load(), F);
  // At least 440 frames must have left the ring, so muted play keeps its place in the music.
  EXPECT_LT(ring.available(), T + 2'000 - F + 2);
}

TEST_F(RenderTest, ANewGenerationDropsOlderFramesAndRefills) {
  push(T + 5'000);
  capture_to(T + 100);
  EXPECT_GT(period(), 0.4f);
  // Raised before the push, because push stamps frames with the generation current at that moment.
  shared.generation.fetch_add(1);
  next = T + 100;
  push(1'000);
  // The first new frame sits at T + 100, so the lag is only 900 and nothing is taken. At 2T + 100
  // it is exactly T and play resumes.
  capture_to(T + 1'000);
  EXPECT_EQ(period(), 0.0f);
  EXPECT_EQ(ring.available(), 1'000u);
  push(T);
  capture_to(2 * T + 100);
  EXPECT_GT(period(), 0.4f);
}

TEST_F(RenderTest, CatchesUpToTheSlackButKeepsTwoPeriods) {
  // Frame 0 lags 10,000 beyond the target. With a slack of 4,410, 5,590 frames are skipped; the
  // extra F frames pushed here make up for the period played.
  push(T + 10'000 + F);
  capture_to(T + 10'000);
  period();
  // What remains is 4,410 beyond the target, less the period just played.
  EXPECT_EQ(ring.available(), T + kSlackFrames - F + F + 1);
  RenderTest::state.refilling = false;
  while (ring.available() > 0) ring.skip(ring.available());
  // The lag is far over the slack again, but only three periods are queued: skipping must leave
  // two, one of which is then played.
  next = 0;
  push(3 * F);
  capture_to(T + 20'000);
  period();
  EXPECT_GE(ring.available() + F, 2 * F);
}

TEST_F(RenderTest, NoSoundForTooLongIsAiTooSlow) {
  capture_to(T + kTooSlowMarginFrames);
  period();
  EXPECT_EQ(shared.problem(), std::nullopt);
  capture_to(T + kTooSlowMarginFrames + 1);
  period();
  EXPECT_EQ(shared.problem(), ProblemKind::ai_too_slow());
}

TEST_F(RenderTest, ADryRingIsOneDropoutAndRefills) {
  // Starting at position T makes the lag exactly T, so play begins although 100 frames cannot fill
  // a period. The shortfall counts once, not per frame.
  next = T;
  push(100);
  capture_to(2 * T);
  period(F);  // 341 frames short
  EXPECT_EQ(shared.dropouts.load(), 1u);
  EXPECT_TRUE(state.refilling);
}

TEST_F(RenderTest, VocalsZeroSubtractsTheVoiceEstimate) {
  shared.vocals.store(0.0f);
  push(T + 20'000, 0.0005f, 0.0002f);
  capture_to(T);
  // The level is measured after twenty periods, once settled: (0.0005 - 0.0002) / 0.001 = 0.3.
  for (int i = 0; i < 20; ++i) period();
  EXPECT_NEAR(period(), 0.3f, 1e-3f);
}

TEST_F(RenderTest, NonFiniteSamplesPlayAsZeroAndLoudnessFollowsThePeak) {
  push(T + 4 * F, std::nanf(""));
  capture_to(T);
  EXPECT_EQ(period(), 0.0f);
  while (ring.available() > 0) ring.skip(ring.available());
  push(T + 4 * F, 0.000001f);  // peak 0.001
  period();
  EXPECT_EQ(shared.loudness.load(), 0.0f);
}

TEST_F(RenderTest, SteadyPeakGivesFullLoudnessAndDriftStaysGentle) {
  push(T + 30 * F);
  // Capture advances one period per period played, so the lag starts 2,441 above the target. That
  // is within the slack, which leaves the drift rate to work it off, at most 0.3 percent fast.
  std::uint64_t c = T + 2'000;
  for (int i = 0; i < 20; ++i) {
    capture_to(c += F);
    period();
  }
  EXPECT_FLOAT_EQ(shared.loudness.load(), 1.0f);
  EXPECT_GT(state.drift.rate, 1.0);
  EXPECT_LE(state.drift.rate, 1.003);
}

TEST_F(RenderTest, KeyAndTempoActivateAndClamp) {
  push(T + 40 * F);
  capture_to(T);
  // A tempo this close to 1 counts as unchanged and does not start the stage.
  shared.tempo.store(0.99995f);
  period();
  EXPECT_FALSE(state.stage_active);
  shared.key.store(9);
  shared.tempo.store(0.5f);
  period();
  EXPECT_TRUE(state.stage_active);
  EXPECT_EQ(state.last_key, 6);
  // The requested tempo is published as it is, while the stage itself runs at no less than 0.8.
  EXPECT_EQ(shared.effective_tempo.load(), 0.5f);
  EXPECT_DOUBLE_EQ(state.stage_tempo, 0.8);
  period();
  EXPECT_GT(shared.behind_frames.load(), T);  // the engine's latency counts
  shared.generation.fetch_add(1);
  period();
  EXPECT_FALSE(state.stage_active);
}

TEST_F(RenderTest, FarBehindPlaysAtFullTempo) {
  // Slowed play uses up fewer frames than are captured and would let the lag grow further.
  shared.tempo.store(0.9f);
  push(10);
  capture_to(kFarBehindFrames + 1);
  period();
  EXPECT_EQ(shared.effective_tempo.load(), 1.0f);
}

TEST(ClassicFilter, RemovesTheCentreAndKeepsTheSides) {
  auto run = [](float left_gain, float right_gain) {
    ClassicFilter f;
    float peak_l = 0, peak_r = 0, sign = 0;
    for (int i = 0; i < 44'100; ++i) {
      const float x = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(i) / 44'100.0f);
      auto y = classic_filter(f, {x * left_gain, x * right_gain}, 0.0f);
      // The first 30,000 samples are left out so that the filter's start does not count in the
      // peaks.
      if (i > 30'000) {
        peak_l = std::max(peak_l, std::fabs(y.left));
        peak_r = std::max(peak_r, std::fabs(y.right));
        // The sign is taken near the crests only, where a small phase shift cannot flip it.
        if (std::fabs(x) > 0.45f) sign = y.right * x;
      }
    }
    return std::tuple{peak_l, peak_r, sign};
  };
  auto [cl, cr, cs] = run(1, 1);
  EXPECT_LT(cl, 0.02f);
  EXPECT_LT(cr, 0.02f);
  auto [ll, lr, ls] = run(1, 0);
  // A left-only signal of 0.5 splits into 0.25 on each side with opposite signs, as half the
  // difference of the channels does.
  EXPECT_NEAR(ll, 0.25f, 0.02f);
  EXPECT_NEAR(lr, 0.25f, 0.02f);
  EXPECT_LT(ls, 0.0f);
  (void)cs;
}

}  // namespace
}  // namespace lvx::audio
