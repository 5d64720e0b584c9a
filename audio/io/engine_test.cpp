#include "audio/io/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <functional>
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
  sim.set_cubic_volumes(true);
  struct Setup {
    const char* what;
    std::optional<float> user;  // set in the mixer after the host's level (nan: the master)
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
      GivenLevel given;
      auto e = env();
      e.given = &given;
      const SessionContext idle{sim, e.processes, &given};
      ASSERT_TRUE(set_spotify_volume(idle, "Spotify.exe", master).ok());
      std::optional<float> user = setup.user;
      if (user && std::isnan(*user)) {
        // The user gives the player a level of their own, an engine runs and gives it
        // back, and then the user sets the master's value.
        ASSERT_TRUE(sim.set_session_volume(session, 0.3f).ok());
        EngineConfig config = classic();
        config.master = master;
        auto first = start_engine(e, "Spotify.exe", config, 1, master);
        ASSERT_TRUE(first.ok());
        while (!first.value()->shared().parked.load()) std::this_thread::yield();
        first.value().reset();
        ASSERT_NEAR(sim.session(session)->volume, 0.3f, 1e-4f);
        user = master;
      }
      if (user) {
        ASSERT_TRUE(sim.set_session_volume(session, *user).ok());
      }
      const float share = user ? *user : 1.0f;
      float master_now = master;
      for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EngineConfig config = classic();
        config.master = master_now;
        auto started = start_engine(e, "Spotify.exe", config, 1, master_now);
        ASSERT_TRUE(started.ok()) << started.error().text();
        Engine& engine = *started.value();
        // The player's signal has a peak of 0.5; the periods' peaks show what is played.
        const float wanted = 0.5f * share * master_now;
        float peak = 0.0f;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!engine.status().problem && std::chrono::steady_clock::now() < until &&
               std::fabs(peak - wanted) >= 2e-3f) {
          std::this_thread::yield();
          if (engine.shared().parked.load()) peak = std::max(peak, engine.status().output_level);
        }
        ASSERT_EQ(engine.status().problem, std::nullopt);
        EXPECT_NEAR(peak, wanted, 2e-3f);
        if (setup.raise) {
          master_now = *setup.raise;
          engine.set_master(master_now);
          engine.set_music_level(master_now);
        }
        started.value().reset();
        EXPECT_NEAR(sim.session(session)->volume, user ? *user : master_now, 1e-4f);
        // The host's level while no engine runs is the master level, as given back.
        if (!user) {
          ASSERT_TRUE(set_spotify_volume(idle, "Spotify.exe", master_now).ok());
          EXPECT_NEAR(sim.session(session)->volume, master_now, 1e-4f);
        }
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
