/*
 * Builds the shared host, saves its state on a tick and carries settings changes through to the
 * sound. A change is merged and stored under the settings lock, then applied to levels, output and
 * microphones with that lock released. The file is written later, when host_tick_and_save finds
 * settings_changed set.
 */
#include "app/host/host.h"

#include "app/host/sound.h"
#include "common/log.h"

namespace lvx {

// settings_path is built from the data_folder member, which must stay declared before it in the
// class, since members are initialised in that order.
Host::Host(const Platform& platform_in, HostServices services_in, std::filesystem::path folder)
    : platform(platform_in),
      services(std::move(services_in)),
      data_folder(std::move(folder)),
      settings_path(data_folder / "settings.json") {}

std::shared_ptr<Host> create_host(const Platform& platform, HostServices services, std::filesystem::path data_folder) {
  auto host = std::make_shared<Host>(platform, std::move(services), std::move(data_folder));
  Settings loaded = clamp_settings(host->services.files.load_settings_file(host->settings_path));
  // The recorded voice starts a little audible whatever was saved; the file keeps its value
  // until something else changes.
  loaded.vocals = 0.4f;
  host->settings = loaded;
  host->lyrics_cache = std::make_shared<LyricsCache>(host->services.lyrics_source);
  host->line_state = std::make_unique<LineState>(host->data_folder, host->services.files, host->platform.clock);
  if (host->services.open_doors_store) host->doors = host->services.open_doors_store(host->data_folder);
  if (!host->doors) host->doors = std::make_unique<NoDoors>();
  // The master level and the mute reach the soundboard with the first apply_levels.
  host->board = host->services.sound.start_board(loaded.output, loaded.boardVolume);
  host->watcher = host->services.start_watcher(host->lyrics_cache);
  host->spotify_client = host->services.spotify;
  return host;
}

Settings settings_copy(const Host& host) {
  std::lock_guard lock(host.settings_mutex);
  return host.settings;
}

void host_tick_and_save(Host& host) {
  host.line_state->lineup_tick();
  host.doors->party_tick();
  // The flag is cleared before the copy is taken, so a change that arrives during the write sets
  // it again and is saved on the next tick. A failed write sets it back for another try.
  if (!host.settings_changed.exchange(false)) return;
  const Settings copy = settings_copy(host);
  Status saved = host.services.files.save_settings_file(host.settings_path, copy);
  if (!saved.ok()) {
    host.settings_unsaved.failed(saved.error(), host.platform.clock.now());
    host.settings_changed.store(true);
  } else {
    host.settings_unsaved.succeeded();
  }
}

Status change_settings(Host& host, const SettingsMerge& merge) {
  Settings old;
  Settings next;
  {
    std::lock_guard lock(host.settings_mutex);
    old = host.settings;
    // merge runs inside the settings lock and must not call settings_copy, which takes the same
    // one.
    Result<Settings> merged = merge(old);
    if (!merged.ok()) return std::move(merged).error();
    host.settings = clamp_settings(merged.value());
    next = host.settings;
  }
  // Compared after clamping, so a patch that clamps back to the current values causes no save and
  // no sound change.
  if (next == old) return {};
  host.settings_changed.store(true);
  apply_levels(host);
  const bool output_changed = next.output != old.output;
  if (output_changed) {
    host.board->set_output(next.output);
    restart_sound(host);
  }
  if (!old.ownVudev && next.ownVudev) {
    set_mic(host, false);
  } else if (output_changed || next.microphone != old.microphone || next.secondMicrophone != old.secondMicrophone) {
    // Each slot lock is let go before set_mic is called.
    bool any_on = false;
    for (auto& guarded : host.mics) {
      std::lock_guard lock(guarded.mutex);
      any_on = any_on || guarded.slot.mic != nullptr;
    }
    if (any_on) set_mic(host, true);
  }
  return {};
}

void resume_after_update(Host& host) {
  host.closing.store(false);
  bool running = false;
  {
    std::lock_guard lock(host.engine_mutex);
    running = host.engine.engine != nullptr;
  }
  if (!running) set_mode(host, VocalMode::Ai);
}

bool party_busy(Host& host) {
  const NowPlaying now = host.watcher->snapshot();
  if (now.timeline && now.timeline->playing) return true;
  if (host.line_state->show_busy()) return true;
  return host.doors->party_open();
}

}  // namespace lvx
