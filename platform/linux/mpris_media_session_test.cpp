/*
 * Runs the MPRIS reader against fake players on the session bus and checks what it reads, which
 * requests get through and how it fails. The tests that need a bus start their fakes first and
 * skip themselves when DBUS_SESSION_BUS_ADDRESS is unset. From there each goes the same way:
 * MprisMediaSessions gives a manager, the manager lists sessions, and a session is read or sent a
 * command. A manual clock stands in for real time, and short call time-outs keep the tests with
 * frozen players quick.
 */
#include "platform/linux/mpris_media_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/lyrics/fake_mpris_player.h"

namespace lvx {
namespace {

using testing::bus_name_has_owner;
using FakePlayer = testing::FakeMprisPlayer;

// Hands over the first session whose id can be read and matches, moved out of the list, which
// drops the rest. A session whose id fails is passed over, so an unrelated silent player does not
// end the search; a failed listing and no match both give null.
std::unique_ptr<MediaSession> session_named(MediaSessionManager& manager, const std::string& identity) {
  auto sessions = manager.sessions();
  if (!sessions.ok()) return nullptr;
  for (auto& s : sessions.value()) {
    auto id = s->app_id();
    if (id.ok() && id.value() == identity) return std::move(s);
  }
  return nullptr;
}

TEST(MprisMediaSessions, ReadsTheSongAndSendsRequests) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  FakePlayer other("vlc", "VLC media player");
  FakePlayer player("spotify", "Spotify");
  ASSERT_TRUE(player.running() && other.running());
  ASSERT_TRUE(bus_name_has_owner("org.mpris.MediaPlayer2.spotify"));

  ManualClock clock;
  MprisMediaSessions media(clock);
  ASSERT_TRUE(media.start_thread().ok());
  auto manager = media.manager();
  ASSERT_TRUE(manager.ok()) << manager.error().text();

  auto session = session_named(*manager.value(), "Spotify");
  ASSERT_NE(session, nullptr);
  auto props = session->properties();
  ASSERT_TRUE(props.ok()) << props.error().text();
  EXPECT_EQ(props->title, "Song Title");
  EXPECT_EQ(props->artist, "First Artist, Second");
  EXPECT_EQ(props->album, "Album Name");
  auto timeline = session->timeline();
  ASSERT_TRUE(timeline.ok());
  EXPECT_EQ(timeline->end, 2'152'500'000);
  EXPECT_EQ(timeline->position, 125'000'000);
  // Exact equality works because the manual clock has not been moved since the reading.
  EXPECT_EQ(timeline->updated, filetime_ticks(clock.wall_now()));
  EXPECT_EQ(session->playing().value(), false);

  EXPECT_EQ(session->send(MediaCommand::Play, 0).value(), true);
  EXPECT_EQ(session->send(MediaCommand::ChangePosition, 600'000'000).value(), true);
  // A session object answers from one reading; a new one reads again.
  auto fresh = session_named(*manager.value(), "Spotify");
  ASSERT_NE(fresh, nullptr);
  // The first session read false here, so true shows that Play reached the player and that this
  // object made a reading of its own.
  EXPECT_EQ(fresh->playing().value(), true);
  EXPECT_EQ(fresh->timeline()->position, 600'000'000);
  EXPECT_EQ(fresh->send(MediaCommand::Pause, 0).value(), true);
  auto paused = session_named(*manager.value(), "Spotify");
  ASSERT_NE(paused, nullptr);
  EXPECT_EQ(paused->playing().value(), false);
}

TEST(MprisMediaSessions, AHungPlayerTimesOut) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  FakePlayer player("hung", "Hung Player");
  ASSERT_TRUE(player.running());
  ASSERT_TRUE(bus_name_has_owner("org.mpris.MediaPlayer2.hung"));
  ManualClock clock;
  MprisMediaSessions media(clock, Millis(200));
  auto manager = media.manager();
  ASSERT_TRUE(manager.ok());
  auto sessions = manager.value()->sessions();
  ASSERT_TRUE(sessions.ok());
  // Frozen after the listing, so the listing itself has to succeed and the time-out must surface
  // in a session's own read.
  player.freeze();
  for (auto& s : sessions.value()) {
    auto id = s->app_id();
    if (!id.ok()) {
      // The error has to carry the full bus name, which tells a reader of the log which player
      // hung.
      EXPECT_NE(id.error().text().find("could not read the player org.mpris.MediaPlayer2.hung"), std::string::npos)
          << id.error().text();
      return;
    }
  }
  ADD_FAILURE() << "the hung player answered";
}

TEST(MprisMediaSessions, ThePlayerProgramsOwnNameIsListedFirst) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  // One name sorts before "spotify" and one after it, and the wanted player is started last, so
  // neither sorting nor start order puts it in front by luck.
  FakePlayer a("aaa", "Hung A");
  FakePlayer z("zzz", "Hung Z");
  FakePlayer vlc("vlc.instance42", "VLC media player");
  FakePlayer player("spotify", "Spotify");
  ASSERT_TRUE(a.running() && z.running() && vlc.running() && player.running());
  a.freeze();
  z.freeze();
  vlc.freeze();
  ManualClock clock;
  MprisMediaSessions media(clock, Millis(200));
  // Each poll takes a new manager and lists again, so an order that is right only now and then
  // fails in one of the twelve rounds.
  for (int poll = 0; poll < 12; ++poll) {
    auto manager = media.manager();
    ASSERT_TRUE(manager.ok()) << manager.error().text();
    auto sessions = manager.value()->sessions();
    ASSERT_TRUE(sessions.ok()) << sessions.error().text();
    // Frozen players still own their names and are listed: three frozen and one live make four.
    // Another player on the same bus would break this count.
    ASSERT_EQ(sessions->size(), 4u);
    auto id = sessions->front()->app_id();
    ASSERT_TRUE(id.ok()) << "poll " << poll << ": " << id.error().text();
    EXPECT_EQ(id.value(), "Spotify") << "poll " << poll;
  }
}

TEST(MprisMediaSessions, AGoneBusIsAnErrorNotACrash) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer getenv returned; after this, `saved` is only
  // compared with null.
  const std::string keep = saved != nullptr ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lvx-bus", 1);
  ManualClock clock;
  MprisMediaSessions media(clock);
  auto manager = media.manager();
  // Put back before the expectation, so later tests find their bus again. An unset variable is
  // removed, not left empty, as the skips above test for null.
  if (saved != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_FALSE(manager.ok());
}

}  // namespace
}  // namespace lvx
