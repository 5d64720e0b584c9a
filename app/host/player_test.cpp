/*
 * Runs the player code against a simulated platform whose clock, process list, desktop and
 * launcher the tests script and then inspect. Waits of 20 s and 4 s are measured as differences on
 * that clock. The cases cover the start with and without an installed player, which links are
 * opened, which windows lose the front, and how transport failures are logged. Both the returned
 * values and the exact log lines are checked, so rewording a message breaks tests here.
 */
#include "app/host/player.h"

#include <gtest/gtest.h>

#include "app/host/party.h"
#include "common/log.h"
#include "tests/support/host/host_rig.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

using testing::HostRig;

constexpr const char* kTrack = "4uLU6hMCjMI75M1A2tKUQC";

// Members initialise in declaration order: rig must exist before make() is called, and the log
// capture is in place before the host is created.
struct PlayerFixture : ::testing::Test {
  HostRig rig;
  LogCapture log;
  Host& host = *rig.make();

  std::optional<ProblemKind> engine_problem() {
    // The problem is copied out under the engine's mutex, so callers compare it without holding
    // the lock.
    std::lock_guard lock(host.engine_mutex);
    return host.engine.last_problem;
  }
};

TEST_F(PlayerFixture, APlayerMissingAtStartIsWaitedForTwentySecondsThenTheSoundReportsIt) {
  // Installed, but it does not come up.
  rig.sound.fail_next_engine(audio::problem_error(ProblemKind::spotify_closed()));
  const MonoTime start = rig.sim.clock.now();
  start_player_and_sound(host);
  EXPECT_EQ(rig.sim.clock.now() - start, 20s);
  // One entry after twenty checks: the start is asked for once and not repeated during the wait.
  EXPECT_EQ(rig.sim.processes.started().size(), 1u);
  EXPECT_TRUE(rig.sim.launcher.opened().empty());
  EXPECT_EQ(engine_problem(), ProblemKind::spotify_closed());
  EXPECT_EQ(host.vocal_mode, VocalMode::Off);

  // The stage show steps anyway.
  rig.player.play(testing::query("Outside", "Someone", 200'000), 0);
  party_step(host);
  EXPECT_TRUE(std::holds_alternative<ShowSinging>(host.line_state->locked([](LineData& d) { return d.show; })));
}

TEST(PlayerStart, WithoutTheProgramTheLinkIsOpenedAndTheWaitGoesOn) {
  HostRig rig;
  LogCapture log;
  rig.sim.processes.uninstall("spotify");
  Host& host = *rig.make();
  rig.sim.launcher.fail_with("no handler for spotify:");
  rig.sound.fail_next_engine(audio::problem_error(ProblemKind::spotify_closed()));
  const MonoTime start = rig.sim.clock.now();
  start_player_and_sound(host);
  EXPECT_EQ(rig.sim.clock.now() - start, 20s);
  // The refused link is logged first and the engine's failure after the wait, since a failed start
  // does not cut the wait short.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"could not open Spotify: no handler for spotify:",
                                                    "the sound engine did not start: Spotify is not running"}));
  EXPECT_TRUE(rig.sim.processes.started().empty());
  // One check before the start plus one after each of the 20 waits makes 21.
  EXPECT_EQ(rig.sim.processes.listings(), 21);
}

TEST(PlayerStart, APlayerThatRunsStartsTheSoundAtOnce) {
  HostRig rig;
  Host& host = *rig.make();
  rig.player_runs(true);
  const MonoTime start = rig.sim.clock.now();
  start_player_and_sound(host);
  EXPECT_EQ(rig.sim.clock.now(), start);
  EXPECT_TRUE(rig.sim.processes.started().empty());
  ASSERT_TRUE(rig.sound.running_engine());
  EXPECT_EQ(host.vocal_mode, VocalMode::Ai);

  // A player that appears during the wait ends it early.
  HostRig slow;
  Host& slow_host = *slow.make();
  slow.player_starts_when_asked(true);
  const MonoTime slow_start = slow.sim.clock.now();
  start_player_and_sound(slow_host);
  // The first check after the start comes 1 s later and finds the player, so 1 s is the shortest
  // wait once a start was needed.
  EXPECT_EQ(slow.sim.clock.now() - slow_start, 1s);
  ASSERT_EQ(slow.sim.processes.started().size(), 1u);
  EXPECT_EQ(slow.sim.processes.started()[0].program, "/usr/bin/spotify");
  EXPECT_EQ(slow.sim.processes.started()[0].args, std::vector<std::string>{"--minimized"});
}

TEST_F(PlayerFixture, OnlySongLinksAreOpened) {
  Status album = open_song(host, "spotify:album:4uLU6hMCjMI75M1A2tKUQC");
  ASSERT_FALSE(album.ok());
  EXPECT_EQ(album.error().text(), "that is not a song");
  ASSERT_TRUE(open_song(host, std::string("https://open.spotify.com/track/") + kTrack + "?si=x").ok());
  // A single entry shows that the album link never reached the launcher, and that the web link was
  // rebuilt from its id without "?si=x".
  EXPECT_EQ(rig.sim.launcher.opened(), std::vector<std::string>{std::string("spotify:track:") + kTrack});
  rig.sim.launcher.fail_with("no handler");
  Status refused = open_song(host, std::string("spotify:track:") + kTrack);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "no handler");
}

TEST_F(PlayerFixture, OnlyThePlayersWindowIsSentBackBehindTheNotedOne) {
  rig.player_runs(true);
  rig.sim.processes.add_process({"editor", 77, 1});
  const WindowId noted = 1;
  const WindowId player_window = 2;
  const WindowId editor_window = 3;
  // Its pid differs from kPlayerPid, so the match has to come from the name of the window's own
  // process, not from the main process's pid.
  rig.sim.desktop.add_window(player_window, testing::kPlayerPid + 1);  // a window of the player's helper
  rig.sim.desktop.add_window(editor_window, 77);

  // Two cases that must change nothing: a window of another program in front, then the noted
  // window itself.
  rig.sim.desktop.set_foreground_now(editor_window);
  take_back_foreground(rig.sim.platform(), "spotify", noted);
  rig.sim.desktop.set_foreground_now(noted);
  take_back_foreground(rig.sim.platform(), "spotify", noted);
  EXPECT_TRUE(rig.sim.desktop.minimised().empty());

  rig.sim.desktop.set_foreground_now(player_window);
  const MonoTime start = rig.sim.clock.now();
  keep_foreground(rig.sim.platform(), "spotify", noted);
  EXPECT_EQ(rig.sim.clock.now() - start, 4s);
  // Polling every 50 ms for 4 s gives 80 polls. The first hands the front back and the others find
  // the noted window there and return early, hence one entry in each list.
  EXPECT_EQ(rig.sim.desktop.minimised(), std::vector<WindowId>{player_window});
  EXPECT_EQ(rig.sim.desktop.raised(), std::vector<WindowId>{noted});
}

TEST_F(PlayerFixture, TheTransportAnswersFalseWithoutASessionAndReportsOnlyFailures) {
  rig.player.set_session(false);
  EXPECT_FALSE(spotify_transport(host, MediaCommand::Pause, 0));
  // A missing session is an ordinary false, not an error, so nothing is logged.
  EXPECT_TRUE(log.lines().empty());
  rig.player.set_session(true);
  EXPECT_TRUE(spotify_transport(host, MediaCommand::Pause, 0));
  rig.player.fail_session("the bus is gone");
  EXPECT_FALSE(spotify_transport(host, MediaCommand::Play, 0));
  // Clears the session's failure so that the next one can come only from starting COM.
  rig.player.fail_session(std::nullopt);
  rig.sim.com.fail_with("no apartment");
  EXPECT_FALSE(spotify_transport(host, MediaCommand::Play, 0));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Windows could not reach Spotify: the bus is gone",
                                                   "Windows could not reach Spotify: could not start COM: no apartment"}));
}

}  // namespace
}  // namespace lvx
