#pragma once
// Which sound runs: the vocal mode (the engine with the model, the classic filter, or no
// processing), the levels, the host's mute, the two microphones, and the player's own
// volume and mute while no engine processes its sound. Every call into the sound devices
// runs on a short-lived worker thread that starts COM first; the caller waits for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/host/host.h"

namespace lvx {

// Switches the engine; while closing, only off is accepted.
void set_mode(Host& host, VocalMode mode);
// Pushes the current levels to the engine, the microphones, the soundboard and, without a
// processing engine, the player's own volume.
void apply_levels(Host& host);
void set_tuning(Host& host, std::int32_t key_semitones, float tempo);
// Switches both microphones off, then on again on the chosen devices when `on`.
void set_mic(Host& host, bool on);
// A running engine is started again in its mode with the current settings.
void restart_sound(Host& host);
// The host loop's first start: the engine in AI mode unless a problem is stored.
void start_sound(Host& host);
void set_spotify_mute(Host& host, bool wanted);
void spotify_volume_when_idle(Host& host, float level);

// Gives back the player's sessions that an earlier run left parked.
Status check_spotify_volume(const Platform& platform, SoundSystem& sound, const std::string& program);

struct DeviceLists {
  std::vector<std::string> outputs;
  std::vector<std::string> microphones;
};
Result<DeviceLists> list_devices(const Platform& platform, SoundSystem& sound);

// The microphone settings of slot 0 or 1.
MicSettings mic_settings(const Settings& settings, std::size_t slot, bool muted);

// The running engine's status, only when it reports no problem and is ready.
std::optional<EngineStatus> sound_status(Host& host);
// Keeps the player's own mute in step with the host's while no ready engine runs.
void sync_spotify_mute(Host& host);
// Where the room hears the song now: the player's position less the lyrics offset and the
// sound the engine still holds.
std::int64_t song_position(Host& host, const NowPlaying& now);

}  // namespace lvx
