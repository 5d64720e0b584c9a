/*
 * Brings the player up before the sound engine, then steps the party in an endless loop. Opening a
 * song notes the window in front, launches the link and leaves a detached thread to hand the front
 * back if the player takes it. Clock reads and pauses go through the platform clock, so a
 * simulated one can drive the waits. Failures to start the player or reach its media session are
 * logged, while a refused song link goes back to the caller.
 */
#include "app/host/player.h"

#include <thread>

#include "app/host/party.h"
#include "app/host/sound.h"
#include "common/log.h"
#include "platform/com.h"

namespace lvx {

using namespace std::chrono_literals;

bool song_player_running(Host& host) {
  Result<std::vector<ProcessInfo>> processes = host.platform.processes.list_processes();
  // An unreadable process list counts as not running, so start_player_and_sound goes on to start
  // the player and wait.
  if (!processes.ok()) return false;
  return find_main_process(*processes, host.player_name()).has_value();
}

void start_song_player(Host& host) {
  const PlayerProgram& player = host.services.player;
  if (std::optional<std::filesystem::path> program = host.platform.processes.find_program(player.executable)) {
    // Installed: only this way is tried.
    if (Status started = host.platform.processes.start_program(*program, player.args); !started.ok()) {
      log_failure("could not open Spotify", started.error());
    }
    return;
  }
  if (Status opened = host.platform.launcher.open_uri("spotify:"); !opened.ok()) {
    log_failure("could not open Spotify", opened.error());
  }
}

Status open_song(Host& host, std::string_view uri) {
  std::optional<std::string> id = parse_track_link(uri);
  if (!id) return Error("that is not a song");
  const std::string link = "spotify:track:" + *id;
  // Read before the link opens: afterwards the player may already be in front and would be noted
  // as the window to restore.
  const std::optional<WindowId> front = host.platform.desktop.foreground_window();
  LVX_TRY(host.platform.launcher.open_uri(link));
  // Nothing to give the front back to when no window was in front.
  if (front) {
    try {
      // The thread outlives this call, so it captures copies and no reference to host.
      std::thread([platform = host.platform, program = host.player_name(), noted = *front] {
        keep_foreground(platform, program, noted);
      }).detach();
    } catch (const std::system_error& e) {
      // The song is already open by now, so a thread that cannot start does not fail the call.
      log_line(std::string("could not keep the window in front: ") + e.what());
    }
  }
  return {};
}

void keep_foreground(const Platform& platform, const std::string& program, WindowId noted) {
  const MonoTime start = platform.clock.now();
  while (platform.clock.now() - start < 4s) {
    platform.clock.sleep_for(50ms);
    take_back_foreground(platform, program, noted);
  }
}

void take_back_foreground(const Platform& platform, const std::string& program, WindowId noted) {
  const std::optional<WindowId> front = platform.desktop.foreground_window();
  if (!front || *front == noted) return;
  const std::optional<std::uint32_t> pid = platform.desktop.window_process(*front);
  if (!pid) return;
  Result<std::vector<ProcessInfo>> processes = platform.processes.list_processes();
  if (!processes.ok()) return;
  for (const auto& process : *processes) {
    if (process.pid != *pid) continue;
    if (same_ascii_name(process.name, program)) {
      platform.desktop.minimise(*front);
      platform.desktop.set_foreground(noted);
    }
    // The pid has been found, so the search ends whether or not the name matched.
    return;
  }
}

bool spotify_transport(Host& host, MediaCommand command, std::int64_t position_ms) {
  Result<bool> taken = run_on_com_thread<bool>(
      host.platform.com, [&] { return host.services.media.media_session_command(command, position_ms); });
  if (!taken.ok()) {
    log_failure("Windows could not reach Spotify", taken.error());
    return false;
  }
  return *taken;
}

void start_player_and_sound(Host& host) {
  if (!song_player_running(host)) {
    start_song_player(host);
    for (int i = 0; i < kPlayerStartWaits; ++i) {
      // Sleeping comes before checking, so a player that comes up at once still costs one second.
      host.platform.clock.sleep_for(1s);
      if (song_player_running(host)) break;
    }
  }
  // Without the player, the engine's start fails with SpotifyClosed, which stays.
  start_sound(host);
}

void host_loop(Host& host) {
  start_player_and_sound(host);
  for (;;) {
    party_step(host);
    host.platform.clock.sleep_for(100ms);
  }
}

// The by-value pointer keeps the host alive for as long as the loop runs.
void spotify_starter(std::shared_ptr<Host> host) { host_loop(*host); }

void party_housekeeping(std::shared_ptr<Host> host) {
  for (;;) {
    host->doors->doors_loop();
    host->platform.clock.sleep_for(1s);
  }
}

}  // namespace lvx
