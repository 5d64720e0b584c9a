/*
 * Checks the muting, positions and counters of capture_packet, then runs the whole capture thread
 * against simulated devices. The fixture feeds stereo frames and drains the ring, while one
 * CaptureState lives through a test, so a hold carries over from one feed to the next. The thread
 * test captures a simulated player signal until a second thread sets stop.
 */
#include "audio/io/capture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <thread>

#include "audio/io/processes.h"
#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

struct CaptureTest : ::testing::Test {
  void feed(std::vector<std::pair<float, float>> frames, bool silent = false) {
    std::vector<float> samples;
    for (auto [l, r] : frames) samples.insert(samples.end(), {l, r});
    capture_packet(state, samples.data(), frames.size(), 2, silent, ring, shared);
  }
  // Below the parked threshold of 0.0015 but not zero, so these frames pass outside a hold and
  // never count as digital silence.
  void feed_quiet(std::size_t n) { feed(std::vector<std::pair<float, float>>(n, {0.001f, 0.001f})); }
  std::vector<CaptureFrame> drain() {
    std::vector<CaptureFrame> out;
    while (auto f = ring.pop()) out.push_back(*f);
    return out;
  }
  CaptureState state;
  CaptureRing ring{20'000};
  EngineShared shared{EngineMode::Classic, 1, 1, 1};
};

TEST_F(CaptureTest, QuietFramesPassAndSilentPacketsLengthenTheZeroRun) {
  feed({{0.001f, -0.0009f}});
  // The silent flag must win over the samples: 0.5 would otherwise be an onset.
  feed({{0.5f, 0.5f}, {0.5f, 0.5f}}, true);
  auto frames = drain();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].left, 0.001f);
  EXPECT_EQ(frames[0].right, -0.0009f);
  EXPECT_EQ(frames[2].left, 0.0f);
  EXPECT_EQ(frames[2].position, 2u);
  EXPECT_EQ(shared.zero_run_frames.load(), 2u);
  EXPECT_EQ(shared.unparked_onsets.load(), 0u);
}

TEST_F(CaptureTest, ALoudFrameStartsAGenerationAndHoldsSilence) {
  shared.parked.store(true);
  feed_quiet(1);
  feed({{0.01f, 0.0f}});
  EXPECT_EQ(shared.unparked_onsets.load(), 1u);
  EXPECT_EQ(shared.generation.load(), 1u);
  EXPECT_FALSE(shared.parked.load());
  // One more than the hold. Index 0 is the quiet frame, 1 the loud one, 2 to 8,821 are muted, and
  // 8,822 is the first to pass again.
  feed_quiet(8'821);
  auto frames = drain();
  ASSERT_EQ(frames.size(), 8'823u);
  EXPECT_EQ(frames[1].generation, 1u);
  for (std::size_t i = 1; i < 8'822; ++i) ASSERT_EQ(frames[i].left, 0.0f) << i;
  EXPECT_EQ(frames[8'822].left, 0.001f);
  EXPECT_EQ(shared.zero_run_frames.load(), 0u);
}

TEST_F(CaptureTest, OnsetsCountOncePerHold) {
  struct Case {
    std::size_t gap;
    // After 8,000 quiet frames 820 of the hold remain, so the second loud frame only renews it;
    // after 9,000 the hold has run out and a second onset counts.
    std::uint64_t onsets;
  } cases[] = {{8'000, 1}, {9'000, 2}};
  for (auto c : cases) {
    // The previous case ends in a fresh hold, which would swallow this case's first onset.
    CaptureTest::state = {};
    shared.unparked_onsets.store(0);
    feed({{0.2f, 0.2f}});
    feed_quiet(c.gap);
    // NaN must count as loud.
    feed({{std::nanf(""), 0.0f}});
    drain();
    EXPECT_EQ(shared.unparked_onsets.load(), c.onsets) << c.gap;
  }
}

TEST_F(CaptureTest, AFullRingDropsFramesWithoutTakingPositions) {
  CaptureRing small(2);
  std::vector<float> s{0.001f, 0, 0.001f, 0, 0.001f, 0};
  capture_packet(state, s.data(), 3, 2, false, small, shared);
  EXPECT_EQ(shared.captured_frames.load(), 2u);
  small.pop();
  capture_packet(state, s.data(), 1, 2, false, small, shared);
  small.pop();
  // The pops before this took positions 0 and 1. The dropped third frame left no gap, so the next
  // accepted frame gets 2.
  EXPECT_EQ(small.pop()->position, 2u);
}

TEST(CaptureThread, CapturesThePlayersTreeAtItsSessionLevelAndStops) {
  ManualClock clock;
  SimSoundDevices sim{clock};
  sim.add_device(SoundDirection::Render, "speakers", std::string("Speakers"));
  sim.set_player_signal([](std::uint64_t frame, int) { return std::sin(0.05f * static_cast<float>(frame)); });
  sim.add_session(11, "speakers", 0.001f);
  sim.add_session(99, "speakers", 0.001f);  // someone else
  EXPECT_EQ(process_tree(10, std::vector<ProcessEntry>{{"a", 10, 1}, {"a", 11, 10}, {"b", 12, 11}, {"c", 99, 1}}),
            (std::vector<std::uint32_t>{10, 11, 12}));
  CaptureRing ring(100'000);
  EngineShared shared{EngineMode::Classic, 1, 1, 1};
  // capture_spotify blocks the test's own thread until stop is set, so another thread has to set
  // it.
  std::thread stopper([&] {
    while (shared.captured_frames.load() < 4'410) std::this_thread::yield();
    shared.stop.store(true);
  });
  ASSERT_TRUE(capture_spotify(sim, {10, 11, 12}, ring, shared, clock).ok());
  stopper.join();
  auto f = ring.pop();
  // One pop came before the loop, so f ends as the frame at index 100.
  for (int i = 0; i < 100; ++i) f = ring.pop();
  EXPECT_NEAR(f->left, 0.001f * std::sin(0.05f * 100.0f), 1e-7f);
  EXPECT_EQ(shared.unparked_onsets.load(), 0u);
}

}  // namespace
}  // namespace lvx::audio
