#pragma once
// The one shared state of the running program. create_host builds it once from the data
// folder; the shell hands a counted reference to every command and background loop.
//
// Locks: one per part, each guarding only its member, held only for a copy or a short
// update. A holder of the settings, engine or a microphone slot lock takes no other lock
// of the host and calls nothing but the engine's operations. mode_lock (a whole vocal-mode
// switch) and mic_lock (a whole microphone switch) are the exceptions: inside them the
// member locks are taken one at a time; neither is taken while the other or a member lock
// is held. The spotify_mute lock is held while a worker applies the mute.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host/seams.h"
#include "app/host/search_cache.h"
#include "app/lineup/lineup.h"
#include "app/lineup/stored_files.h"
#include "common/log.h"
#include "app/records/enums.h"
#include "app/records/settings.h"
#include "app/records/songs.h"
#include "app/records/update_state.h"
#include "app/show/wheel.h"
#include "audio/api/sound_services.h"
#include "lyrics/cache.h"
#include "lyrics/watcher.h"
#include "platform/platform.h"
#include "platform/player_program.h"
#include "spotify/api/spotify_api.h"

namespace lvx {

using audio::Board;
using audio::EngineHandle;
using audio::EngineStart;
using audio::EngineStatus;
using audio::MicHandle;
using audio::MicSettings;
using audio::MicStatus;
using audio::SoundSystem;

// The subsystems behind the host, bound by the program or by a test.
struct HostServices {
  SoundSystem& sound;
  StoredFiles& files;
  MediaTransport& media;
  std::shared_ptr<SpotifyClient> spotify;
  std::shared_ptr<LyricsSource> lyrics_source;
  // Starts the now-playing watcher with the shared cache.
  std::function<std::unique_ptr<NowPlayingWatcher>(std::shared_ptr<LyricsCache>)> start_watcher;
  // Opens the doors' store of the data folder; none given: no doors yet.
  std::function<std::unique_ptr<DoorsPart>(const std::filesystem::path&)> open_doors_store;
  PlayerProgram player;
  // The host's own account (sign-in, sign-out, resume); none: those commands fail.
  std::shared_ptr<SpotifyAccount> account = nullptr;
};

struct EngineSlot {
  std::unique_ptr<EngineHandle> engine;     // none: no engine runs
  std::optional<ProblemKind> last_problem;  // of the last failed start
};

struct MicSlot {
  std::unique_ptr<MicHandle> mic;  // present: the microphone is on
  std::optional<ProblemKind> last_problem;
};

struct GuardedMicSlot {
  mutable std::mutex mutex;
  MicSlot slot;  // guarded by mutex
};

// The update part: the pending update under one lock, the state under another, never held
// together.
struct Updates {
  mutable std::mutex found_mutex;
  std::optional<std::string> found;  // the pending update's version
  mutable std::mutex state_mutex;
  UpdateState state;  // "unknown" at start
};

class Host {
 public:
  Host(const Platform& platform, HostServices services, std::filesystem::path data_folder);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Platform platform;
  HostServices services;
  const std::filesystem::path data_folder;
  const std::filesystem::path settings_path;

  mutable std::mutex settings_mutex;
  Settings settings;  // guarded by settings_mutex

  std::shared_ptr<LyricsCache> lyrics_cache;
  Updates updates;
  std::unique_ptr<LineState> line_state;
  std::unique_ptr<DoorsPart> doors;

  mutable std::mutex wheel_mutex;
  std::optional<WheelState> wheel;  // guarded by wheel_mutex
  mutable std::mutex wheel_id_mutex;
  std::uint64_t last_wheel_id = 0;  // guarded by wheel_id_mutex
  mutable std::mutex gap_mutex;
  std::optional<Gap> gap;  // guarded by gap_mutex
  std::atomic<bool> hushing{false};

  std::unique_ptr<Board> board;

  mutable std::mutex engine_mutex;
  EngineSlot engine;                   // guarded by engine_mutex
  VocalMode vocal_mode = VocalMode::Off;  // written under engine_mutex
  std::array<GuardedMicSlot, 2> mics;  // 0: the microphone, 1: the second one

  std::unique_ptr<NowPlayingWatcher> watcher;
  std::shared_ptr<SpotifyClient> spotify_client;
  SearchCache search_cache;  // its own lock

  // Held from scoring a turn to recording it, so closing the doors at that moment loses
  // neither the turn nor the party's copy of it.
  std::mutex scoring_lock;
  // The id of the entry whose start is still asking the player (0: none). Written under
  // the line lock; while it names the Starting show's entry, the party step leaves that
  // show alone, so a start that waits long for the player is not given up under it.
  std::atomic<std::uint64_t> start_under_way{0};
  std::mutex mode_lock;
  std::mutex mic_lock;
  std::atomic<bool> settings_changed{false};
  RepeatedFailure settings_unsaved{"could not save the settings"};
  std::atomic<bool> muted{false};
  std::atomic<bool> closing{false};
  std::mutex spotify_mute_mutex;
  bool spotify_mute = false;  // guarded by spotify_mute_mutex: the state last applied

  const std::string& player_name() const { return services.player.process_name; }
};

// Never fails: every file falls back to its default.
std::shared_ptr<Host> create_host(const Platform& platform, HostServices services, std::filesystem::path data_folder);

// The save tick: the line and tunings, the open party, and the settings when they changed.
void host_tick_and_save(Host& host);

Settings settings_copy(const Host& host);

// Reads the patch over the current settings; an error leaves them as they were.
using SettingsMerge = std::function<Result<Settings>(const Settings& current)>;
Status change_settings(Host& host, const SettingsMerge& merge);

void resume_after_update(Host& host);
bool party_busy(Host& host);

}  // namespace lvx
