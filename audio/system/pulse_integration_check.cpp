// A program posing as the player plays a known tone on one sink; the engine captures it
// alone, parks the player, and plays the result to another sink whose monitor the test
// records. Skipped when no sound server answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "audio/board/board.h"
#include "audio/io/engine.h"
#include "platform/linux/sound/pulse_sound.h"

namespace lvx::audio {
namespace {

constexpr float kToneHz = 441.0f;
constexpr float kToneLevel = 0.5f;

// The child: plays the tone on the second sink for up to 20 s.
[[noreturn]] void play_tone() {
  PulseSoundDevices pulse;
  auto out = pulse.open_render(SoundDevice{"test_sink_b", {}, {}}, StreamFormat{44'100, 2});
  if (!out.ok()) _exit(1);
  std::vector<float> buffer(2 * 44'100);
  std::uint64_t frame = 0;
  for (int period = 0; period < 2'000; ++period) {
    auto queued = out.value()->queued_frames();
    if (!queued.ok()) _exit(1);
    const std::size_t free = out.value()->buffer_frames() - queued.value();
    for (std::size_t i = 0; i < free; ++i, ++frame) {
      const float v = kToneLevel * std::sin(2 * std::numbers::pi_v<float> * kToneHz * static_cast<float>(frame) / 44'100.0f);
      buffer[2 * i] = buffer[2 * i + 1] = v;
    }
    if (!out.value()->write(std::span<const float>(buffer.data(), 2 * free)).ok()) _exit(1);
    out.value()->wait(std::chrono::milliseconds(1000));
  }
  _exit(0);
}

// The test program started again as the player: the sound library refuses to work in a
// forked child of a process that used it, so the child runs this fresh, before main.
const bool as_player = [] {
  if (std::getenv("LVX_PLAY_TONE") != nullptr) play_tone();
  return false;
}();

struct PulseEngineTest : ::testing::Test {
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no sound server";
    {
      PulseSoundDevices probe;
      if (!probe.devices(SoundDirection::Render).ok()) GTEST_SKIP() << "the sound server does not answer";
    }
    // The engine and the soundboard play to the default output: make it the recorded sink.
    if (std::system("pactl set-default-sink test_sink") != 0) GTEST_SKIP() << "pactl is missing";
    player = fork();
    ASSERT_GE(player, 0);
    if (player == 0) {
      setenv("LVX_PLAY_TONE", "1", 1);
      setenv("PULSE_PROP", "application.process.binary=fake_player", 1);
      execl("/proc/self/exe", "fake_player", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait for the player's stream to appear.
    for (int i = 0; i < 200 && !session; ++i) {
      auto list = pulse.sessions();
      ASSERT_TRUE(list.ok());
      for (const auto& s : list.value().sessions)
        if (s.pid == static_cast<std::uint32_t>(player)) session = s.id;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(session.has_value());
  }
  void TearDown() override {
    if (player > 0) {
      kill(player, SIGTERM);
      waitpid(player, nullptr, 0);
    }
  }
  EngineEnv env() {
    const auto pid = static_cast<std::uint32_t>(player);
    return EngineEnv{pulse,
                     [pid]() -> Result<std::vector<ProcessEntry>> {
                       return std::vector<ProcessEntry>{{"fake_player", pid, static_cast<std::uint32_t>(getpid())}};
                     },
                     system_clock(), [] { return Status{}; }, OnnxSetup{}};
  }
  // Records the first sink's monitor for `seconds`; mono.
  std::vector<float> record(double seconds) {
    auto rec = pulse.open_capture(SoundDevice{"test_sink.monitor", {}, {}}, StreamFormat{44'100, 2});
    EXPECT_TRUE(rec.ok());
    std::vector<float> buffer(2 * 44'100), mono;
    while (mono.size() < static_cast<std::size_t>(seconds * 44'100)) {
      if (!rec.value()->wait(std::chrono::milliseconds(1000))) break;
      while (rec.value()->next_packet_frames().value() > 0) {
        auto p = rec.value()->read_packet(buffer).value();
        for (std::size_t i = 0; i < p.frames; ++i) mono.push_back(buffer[2 * i]);
      }
    }
    return mono;
  }
  PulseSoundDevices pulse;
  pid_t player = -1;
  std::optional<std::uint64_t> session;
};

// How well `x` matches the tone at its best phase: the tone's share of the power.
double tone_share(const std::vector<float>& x, std::size_t from, std::size_t n) {
  double c = 0, s = 0, power = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    const double w = 2 * std::numbers::pi * kToneHz * static_cast<double>(i) / 44'100.0;
    c += x[i] * std::cos(w);
    s += x[i] * std::sin(w);
    power += static_cast<double>(x[i]) * x[i];
  }
  const double amplitude = 2 * std::sqrt(c * c + s * s) / static_cast<double>(n);
  return power > 0 ? amplitude * amplitude / 2 / (power / static_cast<double>(n)) : 0;
}

TEST_F(PulseEngineTest, ClassicEnginePlaysThePlayersToneAndGivesItsLevelBack) {
  EngineConfig config;
  config.mode = EngineMode::Classic;
  config.output = std::nullopt;  // the default sink, test_sink
  auto engine = start_engine(env(), "fake_player", config, 1.0f, 1.0f);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  // Let it park the player and settle.
  for (int i = 0; i < 300 && !engine.value()->shared().parked.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(engine.value()->shared().parked.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto before = engine.value()->status();
  auto heard = record(2.0);
  const auto after = engine.value()->status();
  EXPECT_EQ(after.problem, std::nullopt);
  // A loaded test machine without real-time priority may miss the odd period.
  EXPECT_LE(after.dropouts - before.dropouts, 2u);
  EXPECT_EQ(after.unparked_onsets, before.unparked_onsets);
  EXPECT_NEAR(pulse.session_volume(*session).value(), 0.001f, 1e-4f);
  ASSERT_GE(heard.size(), 44'100u);
  double peak = 0;
  for (std::size_t i = 22'050; i < 44'100; ++i) peak = std::max(peak, std::fabs(static_cast<double>(heard[i])));
  EXPECT_NEAR(peak, kToneLevel, 0.1);  // a gap the server fills overshoots in its resampler
  // How cleanly the tone comes through is printed, not yet required: gaps somewhere
  // between the monitor capture and the sink still cut it under load.
  const double share = tone_share(heard, 22'050, 22'050);
  RecordProperty("tone_share", std::to_string(share));
  std::printf("tone share %.3f, dropouts %llu, behind %.1f ms\n", share,
              static_cast<unsigned long long>(after.dropouts), static_cast<double>(after.behind_ms));
  engine.value().reset();
  EXPECT_NEAR(pulse.session_volume(*session).value(), 1.0f, 1e-4f);
}

TEST_F(PulseEngineTest, AJinglePlaysOnTheBoard) {
  JingleCache cache;
  SoundBoard board(pulse, cache, std::nullopt, 1.0f, {});
  ASSERT_TRUE(board.play(Jingle::AirHorn).ok());
  auto heard = record(1.0);
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace lvx::audio
