/*
 * Checks the microphone monitor in three ways: period fills from a hand-fed ring, plain calls into
 * the voice chain and packet capture, and a started microphone running its threads on simulated
 * sound devices. In the first group the ring, shared block and monitor state carry over between
 * calls, so the order of feeding and playing is part of the case. The tests with a running
 * microphone poll its published status until it changes, then destroy it before they compare the
 * log.
 */
#include "audio/mic/mic.h"

#include <gtest/gtest.h>

#include "common/log.h"

#include <cmath>
#include <thread>

#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

struct MonitorTest : ::testing::Test {
  void feed(std::size_t n, float value) {
    for (std::size_t i = 0; i < n; ++i) ring.push(value);
  }
  // Plays n stereo frames from the ring and returns the largest magnitude among the 2 * n
  // interleaved samples. The output buffer holds 4,800 frames, so n must not exceed that.
  float period(std::size_t n = 480) {
    fill_monitor(state, ring, shared, out.data(), n);
    float peak = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::fabs(out[i]));
    return peak;
  }
  MicRing ring{kMicRingSamples};
  MicShared shared{MicSettings{1.0f, 0.0f, 0, true}};
  MonitorState state;
  std::vector<float> out = std::vector<float>(2 * 4'800);
};

TEST_F(MonitorTest, PrimesUntilTenMillisecondsAreBuffered) {
  // At 48 kHz ten milliseconds are 480 samples. With 479 the period is silent and takes nothing
  // from the ring; one more sample ends the priming.
  feed(479, 0.5f);
  EXPECT_EQ(period(), 0.0f);
  EXPECT_EQ(mic_status(shared).peak, 0.0f);
  EXPECT_EQ(ring.available(), 479u);
  feed(1, 0.5f);
  period(100);
  EXPECT_FALSE(state.priming);
}

TEST_F(MonitorTest, TrimsToThirtyMilliseconds) {
  feed(2'000, 0.1f);
  period(10);
  // 2,000 samples are about 41.7 ms, so the fill drops down to 1,440. Exactly 30.0 shows the level
  // is measured before this period takes its ten samples, which would leave 1,430, or about 29.8
  // ms.
  EXPECT_FLOAT_EQ(mic_status(shared).buffer_ms, 30.0f);
}

TEST_F(MonitorTest, ADryRingIsOneDropoutPerPeriodThenPrimesAgain) {
  feed(500, 0.1f);
  // The ring runs dry halfway through this period. The 500 frames without input count as one
  // dropout, not 500.
  period(1'000);
  EXPECT_EQ(shared.dropouts.load(), 1u);
  EXPECT_TRUE(state.priming);
  // 100 samples are too few to end priming, and the silence played while priming is not counted as
  // another dropout.
  feed(100, 0.1f);
  EXPECT_EQ(period(), 0.0f);
  EXPECT_EQ(shared.dropouts.load(), 1u);
}

TEST_F(MonitorTest, ASteadyHowlIsFeedbackAndThePeriodIsSilenced) {
  shared.gain.store(50.0f);
  for (int p = 0; p < 120 && !shared.problem(); ++p) {
    for (int i = 0; i < 480; ++i) ring.push(i % 2 ? 0.9f : -0.9f);
    period();
  }
  EXPECT_EQ(shared.problem(), ProblemKind::feedback());
  EXPECT_EQ(period(), 0.0f);  // stays primed/silenced once the ring is dry
  EXPECT_GE(state.chain.loud_run, kFeedbackSamples);
}

TEST(VoiceChain, LevelsOutOfRangeAndUnknownEffects) {
  struct Case {
    float gain;
    float echo;
    std::uint32_t effect;
    bool dry;
    // A negative or NaN gain silences the voice, and so does a dry switch set to false when there
    // is neither echo nor effect. An echo of 2 or effect number 3 must still be heard with the dry
    // voice off.
    bool silent;
  } cases[] = {{-1.0f, 0.0f, 0, true, true}, {std::nanf(""), 0.0f, 0, true, true}, {1.0f, 0.0f, 0, false, true},
               {1.0f, 2.0f, 0, false, false}, {1.0f, 0.0f, 3, false, false}, {1.0f, 0.0f, 0, true, false}};
  for (const auto& c : cases) {
    VoiceChain chain;
    float peak = 0;
    for (int i = 0; i < 48'000; ++i) {
      const float x = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48'000.0f);
      auto f = voice_chain_process(chain, x, c.gain, c.echo, c.effect, c.dry);
      peak = std::max(peak, std::fabs(f.left));
    }
    if (c.silent) {
      EXPECT_LT(peak, 1e-6f) << c.gain << " " << c.effect;
    } else {
      EXPECT_GT(peak, 0.01f) << c.gain << " " << c.echo << " " << c.effect;
    }
  }
}

TEST(CapturePeak, IsAnAtomicMaximumTakenWithZero) {
  MicShared shared{MicSettings{}};
  MicRing ring{16};
  // Three interleaved stereo pairs: the first mixes to (0.2 + 0.4) / 2 = 0.3, the second to -0.9,
  // which sets the peak, and the NaN in the third must not spoil that peak.
  std::vector<float> s{0.2f, 0.4f, -0.9f, -0.9f, std::nanf(""), 0.0f};
  capture_mic_packet(s.data(), 3, false, ring, shared);
  EXPECT_FLOAT_EQ(shared.take_capture_peak(), 0.9f);
  EXPECT_EQ(shared.take_capture_peak(), 0.0f);
  EXPECT_FLOAT_EQ(*ring.pop(), 0.3f);
}

struct MicThreadsTest : ::testing::Test {
  MicThreadsTest() {
    sim.add_device(SoundDirection::Capture, "mic", std::string("USB Mic"), std::string("usb"));
    sim.add_device(SoundDirection::Render, "phones", std::string("Headphones"), std::string("usb"));
    sim.set_default_output("phones");
    sim.set_capture_signal("mic", [](std::uint64_t frame, int) { return 0.3f * std::sin(0.05f * static_cast<float>(frame)); });
  }
  ManualClock clock;
  SimSoundDevices sim{clock};
  MicEnv env{sim, {}};
};

TEST_F(MicThreadsTest, AnUnknownNameIsMicGone) {
  // "USB" is only the beginning of the device's name, and a partial match must not open it.
  auto mic = start_mic(env, "USB", std::nullopt, MicSettings{1, 0, 0, true});
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(problem_from_error(mic.error()), ProblemKind::mic_gone());
}

TEST_F(MicThreadsTest, PlaysIntoTheHeadsetAndAnUnpluggedMicIsMicGone) {
  LogCapture log;
  auto mic = start_mic(env, "USB Mic", std::nullopt, MicSettings{1, 0, 0, true});
  ASSERT_TRUE(mic.ok());
  while (mic.value()->status().peak == 0.0f && !mic.value()->status().problem) std::this_thread::yield();
  EXPECT_EQ(mic.value()->status().problem, std::nullopt);
  EXPECT_GT(mic.value()->take_capture_peak(), 0.2f);
  while (sim.writes("phones").empty()) std::this_thread::yield();  // written after the peak is stored
  sim.set_stalled("mic", true);
  while (!mic.value()->status().problem) std::this_thread::yield();
  EXPECT_EQ(mic.value()->status().problem, ProblemKind::mic_gone());
  mic.value().reset();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"the microphone USB Mic stopped: the microphone is gone or switched off"});
}

TEST_F(MicThreadsTest, AMissingOutputStopsBothThreads) {
  LogCapture log;
  // Starting succeeds although no such output was added; the failure shows up later in the status.
  auto mic = start_mic(env, "USB Mic", std::string("Speakers"), MicSettings{1, 0, 0, true});
  ASSERT_TRUE(mic.ok());
  while (!mic.value()->status().problem) std::this_thread::yield();
  EXPECT_EQ(mic.value()->status().problem, ProblemKind::other("no output device called Speakers"));
  mic.value().reset();  // joins both
  EXPECT_EQ(log.lines(), std::vector<std::string>{"the microphone USB Mic stopped: no output device called Speakers"});
}

}  // namespace
}  // namespace lvx::audio
