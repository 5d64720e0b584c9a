#include "audio/io/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <functional>
#include <memory>
#include <stdexcept>
#include <cmath>
#include <thread>

#include "audio/io/capture.h"
#include "audio/io/sessions.h"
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

// The master level counts once in the music; a level the user gave the player in the
// system's mixer stays the user's own share, also when it equals the master; and the
// give-back leaves the player where it would be without the engine, restart after
// restart, on a server that keeps levels on a cubic scale.
TEST_F(EngineTest, TheMasterCountsOnceAndThePlayerKeepsItsLevelOverRestarts) {
  struct Run {
    float gain = 0.0f;   // of the music against the player's own sound at full
    float level = 0.0f;  // the player's level afterwards
  };
  std::unique_ptr<GivenLevel> given;
  // The player's session on fresh devices at `level`: the host's idle call, when asked,
  // then an engine that plays a second and stops, the master changed to `raise` on the way.
  auto run = [&](float level, float master, bool idle_first, std::optional<float> raise, bool engine) {
    SimSoundDevices devices(clock);
    devices.add_device(SoundDirection::Render, "speakers", std::string("Speakers"));
    devices.set_default_output("speakers");
    devices.set_cubic_volumes(true);
    devices.set_player_signal([](std::uint64_t frame, int) { return 0.5f * std::sin(0.03f * static_cast<float>(frame)); });
    const auto id = devices.add_session(11, "speakers", level);
    auto e = env();
    EngineEnv on{devices, e.processes, clock, e.start_com, {}, start_system_thread, given.get()};
    if (idle_first) {
      EXPECT_TRUE(set_spotify_volume(SessionContext{devices, e.processes, given.get()}, "Spotify.exe", master).ok());
    }
    Run out;
    if (engine) {
      EngineConfig config = classic();
      config.master = master;
      auto started = start_engine(on, "Spotify.exe", config, 1, master);
      EXPECT_TRUE(started.ok());
      if (!started.ok()) return out;
      Engine& engine_now = *started.value();
      EngineShared& sh = engine_now.shared();
      while (!engine_now.status().problem && !sh.parked.load()) std::this_thread::yield();
      const std::uint64_t until = sh.frames_played.load() + 44'100;
      while (!engine_now.status().problem && sh.frames_played.load() < until) std::this_thread::yield();
      EXPECT_EQ(engine_now.status().problem, std::nullopt);
      EXPECT_TRUE(sh.parked.load());
      // What the render loop applies to the captured sound: the player's level found by
      // the watcher (the parked level undone), then the music level.
      out.gain = sh.spotify_level.load() * sh.music_level.load();
      if (raise) {
        engine_now.set_master(*raise);
        engine_now.set_music_level(*raise);
      }
      started.value().reset();
    }
    out.level = devices.session(id)->volume;
    return out;
  };
  struct Setup {
    const char* what;
    std::optional<float> user;  // the user's level in the mixer; nan: the master's value
    std::optional<float> raise;  // the master while the engines run
  };
  const float kMaster = std::nanf("");
  const Setup setups[] = {
      {"the host's level", std::nullopt, std::nullopt},
      {"the user's level", 0.6f, std::nullopt},
      {"the user's full level", 1.0f, std::nullopt},
      {"the user's level equal to the master", kMaster, std::nullopt},
      {"the host's level, the master raised", std::nullopt, 1.0f},
      {"the user's level, the master raised", 0.6f, 1.0f},
  };
  for (const float master : {1.0f, 0.8f, 0.5f, 0.1f}) {
    for (const Setup& setup : setups) {
      SCOPED_TRACE(std::string(setup.what) + ", master " + std::to_string(master));
      given = std::make_unique<GivenLevel>();
      // The host gives the player the master level while no engine runs.
      float level = run(0.9f, master, true, std::nullopt, false).level;
      std::optional<float> user = setup.user;
      if (user && std::isnan(*user)) {
        // A level of the user's own, an engine that gives it back, then the master's value.
        EXPECT_NEAR(run(0.3f, master, false, std::nullopt, true).level, 0.3f, 1e-4f);
        user = master;
      }
      if (user) level = *user;
      const float share = user ? *user : 1.0f;
      float master_now = master;
      for (int restart = 0; restart < 3; ++restart) {
        SCOPED_TRACE(restart);
        const Run done = run(level, master_now, false, setup.raise, true);
        // The music: the user's share, and the master once.
        EXPECT_NEAR(done.gain, share * master_now, 1e-4f);
        if (setup.raise) master_now = *setup.raise;
        EXPECT_NEAR(done.level, user ? *user : master_now, 1e-4f);
        level = done.level;
      }
    }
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
