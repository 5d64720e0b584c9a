/*
 * Starts, replaces and adjusts the sound engine and the two microphones, and steers the player's
 * own mute and volume while no ready engine handles its sound. set_mode and set_mic share one
 * pattern: move the old handle out under its mutex, destroy it after unlocking, start the new one
 * unlocked, then store it under the mutex. The outer locks, mode_lock and mic_lock, keep two such
 * switches from overlapping. Levels are worked out afresh from the settings, and apply_levels
 * pushes them to whatever runs at that moment.
 */
#include "app/host/sound.h"

#include <limits>

#include "common/log.h"
#include "platform/com.h"

namespace lvx {

namespace {

float vocals_level(const Host& host, const Settings& s) { return host.hushing.load() ? 0.0f : s.vocals; }
// The host's mute reaches the engine as a music level of zero. Otherwise volume 0.5 with master
// 0.8 gives 0.4; the vocals above are not multiplied by master.
float music_level(const Host& host, const Settings& s) { return host.muted.load() ? 0.0f : s.volume * s.master; }

}  // namespace

MicSettings mic_settings(const Settings& s, std::size_t slot, bool muted) {
  const float v = slot == 0 ? s.micVolume : s.secondMicVolume;
  MicSettings out;
  // Squaring gives finer steps at low volumes, and the 4 puts unity gain at the middle: with
  // master 1, a volume of 0.5 gives 1 and a volume of 1 gives 4.
  out.gain = muted ? 0.0f : v * v * 4.0f * s.master;
  out.echo = s.echo;
  out.effect = static_cast<std::uint8_t>(s.effect);
  out.dry = !s.echoOnly;
  return out;
}

void set_mode(Host& host, VocalMode mode) {
  bool restart = false;
  {
    std::lock_guard mode_guard(host.mode_lock);
    if (mode != VocalMode::Off && host.closing.load()) return;
    // The old engine may be carrying the mute in its music level, so the player itself is muted
    // before that engine goes.
    if (host.muted.load()) set_spotify_mute(host, true);
    std::unique_ptr<EngineHandle> old;
    {
      std::lock_guard lock(host.engine_mutex);
      // Set before the slow start, so a view taken meanwhile shows the chosen mode. A failed start
      // puts it back to Off.
      host.vocal_mode = mode;
      host.engine.last_problem.reset();
      old = std::move(host.engine.engine);
    }
    old.reset();  // stops and joins the engine's threads, with no member lock held
    if (mode == VocalMode::Off) return;

    // One copy serves the whole start, so the output compared at the end is the one the engine was
    // given.
    const Settings s = settings_copy(host);
    EngineStart start;
    start.models_folder = host.data_folder / "models";
    start.program = host.player_name();
    start.output = s.output;
    start.master = s.master;
    start.mode = mode == VocalMode::Ai ? audio::EngineMode::AiStandard : audio::EngineMode::Classic;
    start.vocals = vocals_level(host, s);
    start.music = music_level(host, s);
    Result<std::unique_ptr<EngineHandle>> started = host.services.sound.start_engine(start);

    std::unique_ptr<EngineHandle> found;
    {
      std::lock_guard lock(host.engine_mutex);
      if (started.ok()) {
        // Whatever the slot held is carried out of this scope, so that its threads are not joined
        // while engine_mutex is held.
        found = std::move(host.engine.engine);
        host.engine.engine = std::move(started).value();
      } else {
        host.vocal_mode = VocalMode::Off;
        host.engine.last_problem = audio::problem_from_error(started.error());
      }
    }
    if (!started.ok()) log_failure("the sound engine did not start", started.error());
    found.reset();
    // Levels, mute or hush may have changed while the engine was starting and could not be told.
    apply_levels(host);
    // The output changed while the engine started: it runs on the old one.
    restart = settings_copy(host).output != start.output;
  }
  // Waits until mode_lock is released, because restart_sound goes back into set_mode, which takes
  // it again.
  if (restart) restart_sound(host);
}

// Without an engine this does nothing, so sound that is off or failed to start stays off. The mode
// is copied out first because set_mode locks engine_mutex itself.
void restart_sound(Host& host) {
  VocalMode mode;
  {
    std::lock_guard lock(host.engine_mutex);
    if (!host.engine.engine) return;
    mode = host.vocal_mode;
  }
  set_mode(host, mode);
}

void start_sound(Host& host) {
  bool running = false;
  bool clear = false;
  {
    std::lock_guard lock(host.engine_mutex);
    running = host.engine.engine != nullptr;
    clear = !host.engine.last_problem.has_value();
  }
  // Comes before the start, so the player gets the master volume even when a stored problem
  // prevents one.
  apply_levels(host);
  // A stored problem keeps the sound off until the host chooses a mode again.
  if (!running && clear) set_mode(host, VocalMode::Ai);
}

void apply_levels(Host& host) {
  const Settings s = settings_copy(host);
  const bool muted = host.muted.load();
  {
    std::lock_guard lock(host.engine_mutex);
    if (host.engine.engine) {
      host.engine.engine->set_vocals(vocals_level(host, s));
      host.engine.engine->set_music_level(music_level(host, s));
      host.engine.engine->set_master(s.master);
    }
  }
  for (std::size_t i = 0; i < host.mics.size(); ++i) {
    std::lock_guard lock(host.mics[i].mutex);
    if (host.mics[i].slot.mic) host.mics[i].slot.mic->set_levels(mic_settings(s, i, muted));
  }
  host.board->set_level(muted ? 0.0f : s.boardVolume * s.master);
  // Must follow the release of engine_mutex, which sound_status locks again.
  spotify_volume_when_idle(host, s.master);
}

// Without an engine the tuning is dropped; nothing here keeps it for a later start.
void set_tuning(Host& host, std::int32_t key_semitones, float tempo) {
  std::lock_guard lock(host.engine_mutex);
  if (host.engine.engine) host.engine.engine->set_tuning(key_semitones, tempo);
}

// Both slots are emptied and their problems cleared before `on` is looked at, so switching off
// also clears an old failure.
void set_mic(Host& host, bool on) {
  std::lock_guard mic_guard(host.mic_lock);
  std::array<std::unique_ptr<MicHandle>, 2> taken;
  for (std::size_t i = 0; i < host.mics.size(); ++i) {
    std::lock_guard lock(host.mics[i].mutex);
    host.mics[i].slot.last_problem.reset();
    taken[i] = std::move(host.mics[i].slot.mic);
  }
  taken[0].reset();
  taken[1].reset();

  const Settings s = settings_copy(host);
  // With ownVudev set, the microphones stopped above stay off.
  if (!on || s.ownVudev) return;

  Result<std::string> first = Error("no microphone");
  if (s.microphone) {
    first = *s.microphone;
  } else {
    Result<std::vector<std::string>> names = run_on_com_thread<std::vector<std::string>>(
        host.platform.com, [&] { return host.services.sound.capture_device_names(); });
    if (!names.ok()) {
      first = std::move(names).error();
    } else if (names->empty()) {
      first = audio::problem_error(ProblemKind::mic_gone());
    } else {
      first = names->front();
    }
  }
  std::optional<std::string> second;
  // Compared with the device actually chosen, not with the setting: if the system's first device
  // is "USB" and the second is set to "USB", one microphone starts. Without a usable first choice
  // the second is not started either.
  if (s.secondMicrophone && first.ok() && *s.secondMicrophone != first.value()) second = s.secondMicrophone;

  auto start_slot = [&](std::size_t i, const std::string& name) {
    const bool muted = host.muted.load();
    Result<std::unique_ptr<MicHandle>> started = host.services.sound.start_mic(name, s.output, mic_settings(s, i, muted));
    std::unique_ptr<MicHandle> found;
    {
      std::lock_guard lock(host.mics[i].mutex);
      if (started.ok()) {
        found = std::move(host.mics[i].slot.mic);
        host.mics[i].slot.mic = std::move(started).value();
      } else {
        host.mics[i].slot.last_problem = audio::problem_from_error(started.error());
      }
    }
    if (!started.ok()) log_failure("the microphone " + name + " did not start", started.error());
  };
  if (!first.ok()) {
    log_failure("the microphone did not start", first.error());
    std::lock_guard lock(host.mics[0].mutex);
    // No device could be chosen, so the reason goes to slot 0, where mic_view finds it.
    host.mics[0].slot.last_problem = audio::problem_from_error(first.error());
  } else {
    start_slot(0, first.value());
  }
  // A first microphone that was chosen but failed to start does not hold back the second.
  if (second) start_slot(1, *second);
  apply_levels(host);
}

// spotify_mute records the last change that succeeded. A failure leaves it as it was, so the next
// call tries again, and the lock spans the device call so that the record and the player's state
// change together.
void set_spotify_mute(Host& host, bool wanted) {
  std::lock_guard lock(host.spotify_mute_mutex);
  if (wanted == host.spotify_mute) return;
  Status done = run_on_com_thread<void>(
      host.platform.com, [&] { return host.services.sound.mute_process_sessions(host.player_name(), wanted); });
  if (done.ok()) {
    host.spotify_mute = wanted;
  } else {
    log_failure("could not change Spotify's mute", done.error());
  }
}

// A loading or failed engine counts as idle too, since sound_status returns nothing for it.
void spotify_volume_when_idle(Host& host, float level) {
  // A processing engine holds the player's sessions at its own level.
  if (sound_status(host)) return;
  Status done = run_on_com_thread<void>(
      host.platform.com, [&] { return host.services.sound.set_spotify_volume(host.player_name(), level); });
  if (!done.ok()) log_failure("could not change Spotify's volume", done.error());
}

Status check_spotify_volume(const Platform& platform, SoundSystem& sound, const std::string& program) {
  return run_on_com_thread<void>(platform.com, [&]() -> Status {
    LVX_TRY(sound.unpark_spotify_sessions(program));
    return sound.mute_process_sessions(program, false);
  });
}

Result<DeviceLists> list_devices(const Platform& platform, SoundSystem& sound) {
  return run_on_com_thread<DeviceLists>(platform.com, [&]() -> Result<DeviceLists> {
    DeviceLists lists;
    // An error from either list is returned at once, so a caller does not get half the lists.
    LVX_TRY_ASSIGN(lists.outputs, sound.output_device_names());
    LVX_TRY_ASSIGN(lists.microphones, sound.capture_device_names());
    return lists;
  });
}

std::optional<EngineStatus> sound_status(Host& host) {
  std::lock_guard lock(host.engine_mutex);
  if (!host.engine.engine) return std::nullopt;
  EngineStatus status = host.engine.engine->status();
  if (status.problem || status.loading) return std::nullopt;
  return status;
}

void sync_spotify_mute(Host& host) {
  bool loose = true;
  {
    std::lock_guard lock(host.engine_mutex);
    if (host.engine.engine) {
      const EngineStatus status = host.engine.engine->status();
      loose = status.problem.has_value() || status.loading;
    }
  }
  // With a ready engine this asks for unmuted, as the engine's music level carries the mute. It
  // runs after engine_mutex is released because it may wait for a device call.
  set_spotify_mute(host, host.muted.load() && loose);
}

std::int64_t song_position(Host& host, const NowPlaying& now) {
  const std::int64_t estimate = now.timeline ? estimated_position(*now.timeline, host.platform.clock) : 0;
  std::int64_t lag = 0;
  if (auto status = sound_status(host)) {
    const bool playing = now.timeline && now.timeline->playing;
    lag = saturating_ms(playing ? status->behind_ms : status->behind_sound_ms);
  }
  const Settings s = settings_copy(host);
  // At 60'000 ms with no offset, a playing song 4'000 ms behind is heard at 56'000. A paused one
  // with 2'600 ms of sound left is at 57'400. The result may be negative: no timeline and an
  // offset of 500 give -500.
  return saturating_sub(saturating_sub(estimate, s.lyricsOffsetMs), lag);
}

}  // namespace lvx
