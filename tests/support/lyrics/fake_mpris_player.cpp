/*
 * Runs a Python MPRIS player as a child process and lets one test process at a time have players.
 * Construction takes the lock file, spawns the script and polls the session bus until the name has
 * an owner. Destruction ends and reaps the child before it gives up the lock, so the next holder
 * does not meet the old player. If the spawn fails, running() stays false but the turn is held
 * until destruction.
 */
#include "tests/support/lyrics/fake_mpris_player.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace lvx::testing {
namespace {

// Tests run in parallel on one session bus and the client takes the first player it finds,
// so the tests that start players take turns: one lock file for the run, held by a process
// while any of its players lives.
std::mutex g_turn_mutex;
int g_turn_fd = -1;
int g_players = 0;

void take_turn() {
  std::lock_guard lock(g_turn_mutex);
  // Only the first player locks: flock on a second open of the same file would block on this
  // process's own lock.
  if (g_players++ > 0) return;
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/lvx-fake-mpris.lock";
  g_turn_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_turn_fd >= 0) flock(g_turn_fd, LOCK_EX);
}

void end_turn() {
  std::lock_guard lock(g_turn_mutex);
  if (--g_players > 0 || g_turn_fd < 0) return;
  flock(g_turn_fd, LOCK_UN);
  close(g_turn_fd);
  g_turn_fd = -1;
}

}  // namespace

bool bus_name_has_owner(const std::string& name) {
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
  // No answer within 1000 ms counts as no owner.
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

FakeMprisPlayer::FakeMprisPlayer(const std::string& suffix, const std::string& identity) {
  take_turn();
  const char* source = std::getenv("LVX_SOURCE_DIR");
  if (source == nullptr) return;
  const std::string script = std::string(source) + "/tests/support/lyrics/fake_mpris_player.py";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), suffix.c_str(), identity.c_str(), nullptr};
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    pid_ = -1;
    return;
  }
  const std::string name = "org.mpris.MediaPlayer2." + suffix;
  // 400 tries with 25 ms between them wait about 10 s, plus the time of the bus calls.
  for (int i = 0; i < 400 && !running_; ++i) {
    running_ = bus_name_has_owner(name);
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

FakeMprisPlayer::~FakeMprisPlayer() {
  if (pid_ > 0) {
    // A frozen process would leave SIGTERM pending and waitpid would never return, so it is
    // continued first.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  end_turn();
}

void FakeMprisPlayer::freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

}  // namespace lvx::testing
