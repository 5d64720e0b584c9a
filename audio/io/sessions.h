#pragma once
// The player's own sessions (its playback streams on every output): the sweeps that park
// them at a near-silent level while an engine plays the player's sound itself, set,
// restore and unpark them, their mute, and the watcher thread that keeps them parked.
//
// Threads: the sweeps run on any thread and work on a fresh list each time; the watcher
// is one engine thread, the only one of an engine that touches the sessions. It writes
// `spotify_level`, `parked` and `generation` and reads `master`, `ready` and `stop`.

#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/engine/engine_shared.h"
#include "audio/io/processes.h"
#include "common/clock.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

inline constexpr float kParkLevel = 0.001f;
inline constexpr float kParkedBand = 0.0005f;
inline constexpr float kLevelTolerance = 1.1920929e-7f;  // 2^-23
inline constexpr float kMasterBand = 0.005f;

struct SessionSweep {
  bool changed = false;
  float highest_level = 0.0f;  // before the change, of the changed sessions
  std::uint64_t session_count = 0;
  bool all_ok = true;
};

// What one pass does with a session found at level v.
enum class SweepKind { Park, SetVolume, RestoreParked, Unpark };

struct SessionContext {
  SoundDevices& devices;
  ProcessLister processes;
};

// Sessions of those processes, and whether every device could be read.
Result<SessionList> process_sessions(SoundDevices& devices, const std::vector<std::uint32_t>& pids);

Result<SessionSweep> sweep_sessions(const SessionContext& context, std::string_view exe_name, SweepKind kind,
                                    float level = 0.0f);
Result<SessionSweep> park_spotify_sessions(const SessionContext& context, std::string_view exe_name);
Status set_spotify_volume(const SessionContext& context, std::string_view exe_name, float level);
Status unpark_spotify_sessions(const SessionContext& context, std::string_view exe_name);
Result<SessionSweep> restore_parked_sessions(const SessionContext& context, std::string_view exe_name, float level);
// The number of sessions, or the first failure.
Result<std::uint64_t> mute_process_sessions(const SessionContext& context, std::string_view exe_name, bool mute);

// One round of the watcher: park, then update the level, `parked` and the generation.
Status watcher_round(const SessionContext& context, std::string_view exe_name, EngineShared& shared);
// The watcher thread's body; gives the player its level back whenever its loop ends, also
// when something in it throws.
Status watch_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                            Clock& clock);
// Never throws: a try that throws counts as a failed try.
void give_back_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                              Clock& clock);

// Waits until `ready` or `stop`, checking every 5 ms; false when `stop` ended the wait.
bool wait_until_ready(EngineShared& shared, Clock& clock);

}  // namespace lvx::audio
