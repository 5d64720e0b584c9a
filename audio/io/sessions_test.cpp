/*
 * Checks the sweeps and the watcher against simulated sound devices, with a manual clock and a
 * fixed process list. Sessions are added at chosen levels, a sweep, a watcher round or the whole
 * watcher body runs, and the levels, write counts and shared flags are read back. The contexts
 * here carry no remembered level, so what a watcher learns of the player's level lives in the
 * share passed from round to round. Parking takes two rounds: one lowers the sessions, a later one
 * finds nothing left to change and confirms it.
 */
#include "audio/io/sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "common/log.h"
#include "platform/sim/sim_sound.h"

namespace lvx::audio {
namespace {

struct SessionsTest : ::testing::Test {
  SessionsTest() {
    sim.add_device(SoundDirection::Render, "speakers", std::string("Speakers"));
    sim.add_device(SoundDirection::Render, "hdmi", std::string("HDMI"));
  }
  SessionContext context() {
    // The lister reads the fixture's list at each call through the captured pointer, so the
    // context must not outlive the fixture.
    return {sim, [this]() -> Result<std::vector<ProcessEntry>> { return processes; }};
  }
  ManualClock clock;
  // Built from the clock, which therefore has to be declared first.
  SimSoundDevices sim{clock};
  // Process 11 is a child of 10 and differs from it in letter case; both belong to the player, 12
  // does not.
  std::vector<ProcessEntry> processes{{"spotify.exe", 10, 1}, {"Spotify.exe", 11, 10}, {"other", 12, 1}};
  EngineShared shared{EngineMode::Classic, 1.0f, 1.0f, 0.8f};
};

TEST(FindMainProcess, TheParentOfTheTreeIsTheMainProcess) {
  // Process 10 wins because its parent, 1, is not a match, while the parent of 20 is 10. Process 5
  // has a lower number, but its name only begins with the wanted one.
  std::vector<ProcessEntry> list{{"Spotify.exe", 20, 10}, {"SPOTIFY.EXE", 10, 1}, {"Spotify.exe2", 5, 1}};
  EXPECT_EQ(find_main_process(list, "Spotify.exe"), 10u);
  EXPECT_EQ(find_main_process(list, "none"), std::nullopt);
  // Letter case is ignored in plain ASCII letters only, so the accented pair stays different.
  EXPECT_FALSE(same_exe_name("Spotify.exé", "spotify.exÉ"));
}

// The parked band lies within 0.0005 of 0.001. So 0.0007 counts as parked and a volume change
// leaves it alone, while restoring or unparking lifts 0.001 or 0.0011. Park uses the much finer
// level tolerance and still moves 0.0012 to 0.001.
TEST_F(SessionsTest, SweepTargetsFollowTheParkedBand) {
  struct Case {
    SweepKind kind;
    float level;
    float before;
    float after;
  } cases[] = {
      {SweepKind::Park, 0, 0.001f, 0.001f},        {SweepKind::Park, 0, 0.0012f, 0.001f},
      {SweepKind::Park, 0, 0.7f, 0.001f},          {SweepKind::SetVolume, 1.0f, 0.0007f, 0.0007f},
      {SweepKind::SetVolume, 1.0f, 0.3f, 1.0f},    {SweepKind::RestoreParked, 0.4f, 0.001f, 0.4f},
      {SweepKind::RestoreParked, 0.4f, 0.9f, 0.9f}, {SweepKind::Unpark, 0, 0.0011f, 1.0f},
      {SweepKind::Unpark, 0, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    const auto id = sim.add_session(11, "hdmi", c.before);
    auto sweep = sweep_sessions(context(), "Spotify.exe", c.kind, c.level);
    ASSERT_TRUE(sweep.ok());
    EXPECT_FLOAT_EQ(sim.session(id)->volume, c.after) << static_cast<int>(c.kind) << " " << c.before;
    EXPECT_EQ(sweep.value().changed, c.before != c.after);
    if (sweep.value().changed) {
      // The sweep reports the level found before its write; the watcher learns the user's level
      // from it, and after the write it would be lost.
      EXPECT_FLOAT_EQ(sweep.value().highest_level, c.before);
    }
    // Without the removal, the sessions of earlier cases would be swept too and could alter the
    // reported change and highest level.
    sim.remove_session(id);
  }
}

TEST_F(SessionsTest, SetVolumeClampsAndNaNCountsAsSilence) {
  const auto id = sim.add_session(10, "speakers", 0.5f);
  ASSERT_TRUE(set_spotify_volume(context(), "Spotify.exe", 1.4f).ok());
  EXPECT_EQ(sim.session(id)->volume, 1.0f);
  ASSERT_TRUE(set_spotify_volume(context(), "Spotify.exe", std::nanf("")).ok());
  EXPECT_EQ(sim.session(id)->volume, 0.0f);
}

TEST_F(SessionsTest, OtherProgramsAndUnreadableDevicesAreLeftAlone) {
  const auto mine = sim.add_session(10, "speakers", 0.5f);
  const auto theirs = sim.add_session(12, "speakers", 0.5f);
  sim.add_session(11, "hdmi", 0.5f);
  // The session on the unreadable device is missing from the list, so it is not counted. The list
  // is marked incomplete instead, which clears the overall result although the readable session
  // was parked.
  sim.set_device_sessions_readable("hdmi", false);
  auto sweep = park_spotify_sessions(context(), "Spotify.exe");
  ASSERT_TRUE(sweep.ok());
  EXPECT_EQ(sweep.value().session_count, 1u);
  EXPECT_FALSE(sweep.value().all_ok);
  EXPECT_EQ(sim.session(mine)->volume, 0.001f);
  EXPECT_EQ(sim.session(theirs)->volume, 0.5f);
}

TEST_F(SessionsTest, MuteStopsAtTheFirstFailure) {
  const auto a = sim.add_session(10, "speakers");
  sim.add_session(11, "hdmi");
  EXPECT_EQ(mute_process_sessions(context(), "Spotify.exe", true).value(), 2u);
  EXPECT_TRUE(sim.session(a)->mute);
  sim.fail("mute", "refused");
  // A failed call yields its error in place of a session count.
  EXPECT_EQ(mute_process_sessions(context(), "Spotify.exe", false).error().text(), "refused");
}

TEST_F(SessionsTest, WatcherRoundsParkThenConfirm) {
  const auto id = sim.add_session(10, "speakers", 0.5f);
  PlayerShare share;
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", shared, share).ok());
  // The round that lowers a session starts a new generation, since sound recorded before it has
  // the old level, and withholds the parked flag until the next round.
  EXPECT_EQ(shared.generation.load(), 1u);
  EXPECT_FALSE(shared.parked.load());
  EXPECT_EQ(shared.spotify_level.load(), 0.5f);
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", shared, share).ok());
  EXPECT_TRUE(shared.parked.load());
  EXPECT_EQ(shared.generation.load(), 1u);
  // Found in the parked band: one we parked, which changes nothing of the level.
  ASSERT_TRUE(sim.set_session_volume(id, 0.0012f).ok());
  // The write back to 0.001 still counts as a change and raises the generation. The share keeps
  // 0.5, because a level in the parked band says nothing about the user's.
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", shared, share).ok());
  EXPECT_EQ(shared.spotify_level.load(), 0.5f);
  EXPECT_EQ(shared.generation.load(), 2u);
  // The first find in the parked band is full volume.
  EngineShared fresh{EngineMode::Classic, 1.0f, 1.0f, 0.8f};
  PlayerShare first;
  ASSERT_TRUE(sim.set_session_volume(id, 0.0012f).ok());
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", fresh, first).ok());
  // With an empty share there is no user level to fall back on, so the gain is 1.
  EXPECT_EQ(fresh.spotify_level.load(), 1.0f);
}

TEST_F(SessionsTest, NoSessionKeepsTheMusicOff) {
  PlayerShare share;
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", shared, share).ok());
  // An empty sweep has no failures, so the flag must also depend on at least one session being
  // found.
  EXPECT_FALSE(shared.parked.load());
}

TEST_F(SessionsTest, ACoarseServerScaleDoesNotReparkEveryRound) {
  // The scale reads 0.001 back as 0.00100018, off by 1.8e-7 and so beyond the tolerance of about
  // 1.2e-7. If the stored form of the target were not accepted too, each round would write again,
  // raise the generation and never confirm parking.
  sim.set_cubic_volumes(true);
  const auto id = sim.add_session(10, "speakers", 1.0f);
  PlayerShare share;
  for (int round = 0; round < 10; ++round) ASSERT_TRUE(watcher_round(context(), "Spotify.exe", shared, share).ok());
  EXPECT_NE(sim.session(id)->volume, 0.001f);  // the server's own rounding of it
  EXPECT_EQ(sim.session(id)->volume_sets, 1);
  EXPECT_EQ(shared.generation.load(), 1u);
  EXPECT_TRUE(shared.parked.load());
}

TEST_F(SessionsTest, GiveBackRestoresThePlayersOwnLevelAcrossRestarts) {
  const auto id = sim.add_session(10, "speakers", 0.5f);
  for (int engine = 0; engine < 3; ++engine) {
    EngineShared one{EngineMode::Classic, 1.0f, 1.0f, 0.8f};
    PlayerShare share;
    ASSERT_TRUE(watcher_round(context(), "Spotify.exe", one, share).ok());
    EXPECT_FLOAT_EQ(sim.session(id)->volume, 0.001f);
    give_back_spotify_volume(context(), "Spotify.exe", one, share, clock);
    // The level must come back unscaled. Multiplied by a master of 0.8, for example, it would be
    // 0.4 after the first engine, 0.32 after the second and 0.256 after the third.
    EXPECT_FLOAT_EQ(sim.session(id)->volume, 0.5f) << engine;
  }
}

TEST_F(SessionsTest, GiveBackRetriesFiveTimesWhileADeviceCannotBeRead) {
  sim.add_session(10, "speakers", 0.001f);
  sim.set_device_sessions_readable("hdmi", false);
  const auto sleeps = clock.sleeps();
  give_back_spotify_volume(context(), "Spotify.exe", shared, PlayerShare{}, clock);
  // The unreadable device keeps each sweep incomplete, so all five tries run, and the pause
  // follows the last one as well.
  EXPECT_EQ(clock.sleeps() - sleeps, 5u);
}

TEST_F(SessionsTest, WatcherThreadUnparksFirstAndGivesBackAtTheEnd) {
  // 0.0009 is inside the parked band. With no remembered level, the watcher raises it to full
  // before its first round, and that is the level it later gives back.
  const auto id = sim.add_session(10, "speakers", 0.0009f);  // left parked by a crash
  shared.stop.store(false);
  // The watcher body runs on the test's own thread and returns only after a stop, so a second
  // thread has to end it. The parked flag stays true from the confirming round until then, so the
  // poll cannot miss it.
  std::thread stopper([&] {
    while (!shared.parked.load()) std::this_thread::yield();
    shared.stop.store(true);
  });
  ASSERT_TRUE(watch_spotify_volume(context(), "Spotify.exe", shared, clock).ok());
  stopper.join();
  EXPECT_FLOAT_EQ(sim.session(id)->volume, 1.0f);
  EXPECT_FALSE(shared.parked.load());
}


// A stream of the player that no capture records (its process is unknown to the capture,
// or the stream could not be taken) keeps the level the user hears it at, keeps the
// engine's music off (it would double what the room hears), and is reported once; as
// soon as a capture records it, it is parked like the others.
TEST_F(SessionsTest, AStreamNoCaptureRecordsIsLeftAudibleAndReportedOnce) {
  const auto recorded = sim.add_session(10, "speakers", 1.0f);
  const auto missed = sim.add_session(11, "hdmi", 0.7f);
  sim.set_session_captured(missed, false);
  LogCapture log;
  std::atomic<bool> ever_parked{false};
  std::thread stopper([&] {
    // The watcher sleeps once per round, so 200 sleeps go far beyond the 25 unrecorded rounds
    // after which the report is written, and a repeated report would show.
    while (clock.sleeps() < 200) {
      if (shared.parked.load()) ever_parked.store(true);
      std::this_thread::yield();
    }
    shared.stop.store(true);
  });
  ASSERT_TRUE(watch_spotify_volume(context(), "Spotify.exe", shared, clock).ok());
  stopper.join();
  // Not a single write is allowed: parking skips the stream as unrecorded, and unparking and
  // restoring skip it because 0.7 is outside the parked band.
  EXPECT_EQ(sim.session(missed)->volume_sets, 0);
  EXPECT_FLOAT_EQ(sim.session(missed)->volume, 0.7f);
  // One unrecorded stream is enough to keep the flag false, even though the other session is at
  // the park level.
  EXPECT_FALSE(ever_parked.load());
  EXPECT_FLOAT_EQ(sim.session(recorded)->volume, 1.0f);  // parked meanwhile, and given back
  int reports = 0;
  for (const auto& line : log.lines()) reports += line.find("not captured") != std::string::npos;
  EXPECT_EQ(reports, 1);

  sim.set_session_captured(missed, true);
  // A new shared state and share make this a fresh engine: its first round parks both streams, its
  // second confirms.
  EngineShared next{EngineMode::Classic, 1.0f, 1.0f, 0.8f};
  PlayerShare next_share;
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", next, next_share).ok());
  ASSERT_TRUE(watcher_round(context(), "Spotify.exe", next, next_share).ok());
  EXPECT_FLOAT_EQ(sim.session(missed)->volume, 0.001f);
  EXPECT_TRUE(next.parked.load());
}

}  // namespace
}  // namespace lvx::audio
