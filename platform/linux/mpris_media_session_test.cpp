#include "platform/linux/mpris_media_session.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace lvx {
namespace {

bool name_has_owner(const std::string& name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Runs the fake player for one test and stops it by its process id.
class FakePlayer {
 public:
  FakePlayer(const std::string& suffix, const std::string& identity) {
    const std::string script = std::string(std::getenv("LVX_SOURCE_DIR")) + "/platform/linux/testdata/fake_mpris_player.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), suffix.c_str(), identity.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0 && !name_has_owner("org.mpris.MediaPlayer2." + suffix); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~FakePlayer() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  // Stops the process without ending it: it keeps its bus name but answers nothing.
  void freeze() { kill(pid_, SIGSTOP); }

 private:
  pid_t pid_ = -1;
};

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
  ASSERT_TRUE(name_has_owner("org.mpris.MediaPlayer2.spotify"));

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
  EXPECT_EQ(timeline->updated, filetime_ticks(clock.wall_now()));
  EXPECT_EQ(session->playing().value(), false);

  EXPECT_EQ(session->send(MediaCommand::Play, 0).value(), true);
  EXPECT_EQ(session->send(MediaCommand::ChangePosition, 600'000'000).value(), true);
  // A session object answers from one reading; a new one reads again.
  auto fresh = session_named(*manager.value(), "Spotify");
  ASSERT_NE(fresh, nullptr);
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
  ASSERT_TRUE(name_has_owner("org.mpris.MediaPlayer2.hung"));
  ManualClock clock;
  MprisMediaSessions media(clock, Millis(200));
  auto manager = media.manager();
  ASSERT_TRUE(manager.ok());
  auto sessions = manager.value()->sessions();
  ASSERT_TRUE(sessions.ok());
  player.freeze();
  for (auto& s : sessions.value()) {
    auto id = s->app_id();
    if (!id.ok()) {
      EXPECT_NE(id.error().text().find("could not read the player org.mpris.MediaPlayer2.hung"), std::string::npos)
          << id.error().text();
      return;
    }
  }
  ADD_FAILURE() << "the hung player answered";
}

TEST(MprisMediaSessions, AGoneBusIsAnErrorNotACrash) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved != nullptr ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lvx-bus", 1);
  ManualClock clock;
  MprisMediaSessions media(clock);
  auto manager = media.manager();
  if (saved != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_FALSE(manager.ok());
}

}  // namespace
}  // namespace lvx
