#include "audio/io/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <cmath>
#include <thread>

#include "audio/io/capture.h"
#include "common/log.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

struct EngineTest : ::testing::Test {
  EngineTest() {
    sim.add_device(SoundDirection::Render, "speakers", std::string("Speakers"));
    sim.set_default_output("speakers");
    sim.set_player_signal([](std::uint64_t frame, int) { return 0.5f * std::sin(0.03f * static_cast<float>(frame)); });
    session = sim.add_session(11, "speakers", 0.6f);
  }
  EngineEnv env() {
    return EngineEnv{sim,
                     [this]() -> Result<std::vector<ProcessEntry>> {
                       if (listings.fetch_add(1) + 1 == throw_at.load())
                         throw std::runtime_error("basic_filebuf::underflow error reading the file");
                       return processes;
                     },
                     clock, [] { return Status{}; }, OnnxSetup{}};
  }
  EngineConfig classic() {
    EngineConfig c;
    c.mode = EngineMode::Classic;
    c.master = 0.8f;
    return c;
  }
  ManualClock clock;
  SimSoundDevices sim{clock};
  std::vector<ProcessEntry> processes{{"Spotify.exe", 10, 1}, {"spotify.exe", 11, 10}};
  std::uint64_t session = 0;
  std::atomic<long> listings{0};
  std::atomic<long> throw_at{-1};
};

TEST_F(EngineTest, NoPlayerIsSpotifyClosedAndStartsNothing) {
  processes = {{"other", 3, 1}};
  auto engine = start_engine(env(), "Spotify.exe", classic(), 1, 1);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(problem_from_error(engine.error()), ProblemKind::spotify_closed());
  EXPECT_EQ(sim.open_streams(), 0);
}

TEST_F(EngineTest, AClassicEnginePlaysParksAndGivesBack) {
  for (int run = 0; run < 2; ++run) {
    auto started = start_engine(env(), "SPOTIFY.EXE", classic(), 1, 1);
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto& engine = *started.value();
    EXPECT_FALSE(engine.status().loading);
    while (engine.status().seconds_played < 2 && !engine.status().problem) std::this_thread::yield();
    EXPECT_EQ(engine.status().problem, std::nullopt);
    EXPECT_FLOAT_EQ(sim.session(session)->volume, 0.001f);
    EXPECT_FLOAT_EQ(engine.shared().spotify_level.load(), 0.6f);
    engine.set_vocals(1.5f);
    engine.set_music_level(std::nanf(""));
    engine.set_tuning(9, 0.5f);
    EXPECT_EQ(engine.shared().vocals.load(), 1.0f);
    EXPECT_EQ(engine.shared().music_level.load(), 0.0f);
    EXPECT_EQ(engine.shared().key.load(), 9);
    started.value().reset();
    EXPECT_FLOAT_EQ(sim.session(session)->volume, 0.6f) << run;  // the player's own level, every time
  }
  EXPECT_EQ(sim.open_streams(), 0);
}

TEST_F(EngineTest, AThreadThatCannotStartStopsTheOthersAndGivesBack) {
  auto e = env();
  std::atomic<int> made{0};
  e.start_thread = [&](std::function<void()> body) -> Result<std::thread> {
    if (made++ == 2) return Error("Resource temporarily unavailable");
    return start_system_thread(std::move(body));
  };
  auto engine = start_engine(e, "Spotify.exe", classic(), 1, 1);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().text(), "could not start the sound engine: Resource temporarily unavailable");
  EXPECT_FLOAT_EQ(sim.session(session)->volume, 0.6f);
  EXPECT_EQ(sim.open_streams(), 0);
}

// However an engine thread ends, the player gets its level back, and the problem is
// logged once with what lay behind it.
TEST_F(EngineTest, AFailingThreadStillGivesThePlayerBackAndLogsOnce) {
  struct Case {
    const char* what;
    std::function<void(EngineTest&)> arm;
    std::string problem;
    std::string line;
  };
  const std::vector<Case> cases{
      {"the process list throws once",
       [](EngineTest& t) { t.throw_at = t.listings.load() + 5; },
       "the sound engine panicked",
       "the sound engine stopped: the sound engine panicked: basic_filebuf::underflow error reading the file"},
      {"the output fails",
       [](EngineTest& t) { t.sim.fail("write", "the device is gone"); },
       "the device is gone",
       "the sound engine stopped: the device is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    auto started = start_engine(env(), "Spotify.exe", classic(), 1, 1);
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto& engine = *started.value();
    while (!engine.status().problem && !(engine.shared().parked.load() && engine.status().seconds_played >= 1))
      std::this_thread::yield();
    c.arm(*this);
    while (!engine.status().problem) std::this_thread::yield();
    EXPECT_EQ(engine.status().problem, ProblemKind::other(c.problem));
    started.value().reset();
    EXPECT_FLOAT_EQ(sim.session(session)->volume, 0.6f);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    sim.heal("write");
  }
}

TEST(EngineStatus, TimesInMillisecondsAndTruncatedSeconds) {
  EngineShared s{EngineMode::Classic, 1, 1, 1};
  s.frames_played.store(88'199);
  s.behind_frames.store(4'410);
  s.zero_run_frames.store(10'000);
  auto status = engine_status(s);
  EXPECT_EQ(status.seconds_played, 1u);
  EXPECT_FLOAT_EQ(status.behind_ms, 100.0f);
  EXPECT_EQ(status.behind_sound_ms, 0.0f);
  EXPECT_FALSE(status.loading);
}

}  // namespace
}  // namespace lvx::audio

namespace lvx::audio {
namespace {

TEST(ProcessLister, ThePlatformsListFindsThePlayerAndItsFailureIsTheListers) {
  SimProcesses platform;
  platform.set_processes({{"init", 1, 0}, {"Spotify.exe", 10, 1}, {"spotify.exe", 11, 10}});
  const ProcessLister lister = process_lister(platform);
  auto listed = lister();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(find_main_process(listed.value(), "SPOTIFY.EXE"), 10u);
  EXPECT_EQ(process_tree(10, listed.value()), (std::vector<std::uint32_t>{10, 11}));
  platform.fail_listing("no process list");
  auto failed = lister();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no process list");
}

}  // namespace
}  // namespace lvx::audio
