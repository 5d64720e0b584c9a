#pragma once
// The player's own sessions (its playback streams on every output): the sweeps that park
// them at a near-silent level while an engine plays the player's sound itself, set,
// restore and unpark them, their mute, and the watcher thread that keeps them parked.
//
// Threads: the sweeps run on any thread and work on a fresh list each time; the watcher
// is one engine thread, the only one of an engine that touches the sessions. It writes
// `spotify_level`, `parked` and `generation` and reads `master`, `ready` and `stop`.

#include <atomic>
#include <cstdint>
#include <optional>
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
  // Park only: sessions left alone because no capture records them (they count against
  // `all_ok`: the player is heard as it is, so the engine must not play it too).
  std::uint64_t not_captured = 0;
};

// What one pass does with a session found at level v.
enum class SweepKind { Park, SetVolume, RestoreParked, Unpark };

// A found level this close to the level we gave the player is the one we gave.
inline constexpr float kGivenBand = 0.0005f;

// The level this program last gave the player's sessions (the host's level while no
// engine runs, or an engine's give-back) and whose level that is: the user's own, set in
// the system's mixer, or the host's, which is the master level. A level found later that
// equals it is the one we gave; any other is the user's own, also when it equals the
// master. Any thread: one atomic.
class GivenLevel {
 public:
  struct Given {
    float level = 1.0f;
    std::optional<float> own;  // the user's own level; none: the host's (the master)
  };
  void store(const Given& given);
  std::optional<Given> load() const;

 private:
  static constexpr std::uint64_t kNothing = ~std::uint64_t{0};
  std::atomic<std::uint64_t> bits_{kNothing};
};

struct SessionContext {
  SoundDevices& devices;
  ProcessLister processes;
  GivenLevel* given = nullptr;  // none: nothing is remembered
};

// What an engine's watcher knows of the player's level: the user's own level, which the
// engine plays as its gain and gives back as it was; none while the player is at the
// host's level, which the engine counts as full and gives back as the master level then.
struct PlayerShare {
  std::optional<float> own;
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

// One round of the watcher: park, then update the level, `parked` and the generation;
// `seen`, when given, gets the round's park sweep.
Status watcher_round(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                     PlayerShare& share, SessionSweep* seen = nullptr);
// The watcher thread's body; gives the player its level back whenever its loop ends, also
// when something in it throws.
Status watch_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                            Clock& clock);
// Never throws: a try that throws counts as a failed try.
void give_back_spotify_volume(const SessionContext& context, std::string_view exe_name, EngineShared& shared,
                              const PlayerShare& share, Clock& clock);

// Waits until `ready` or `stop`, checking every 5 ms; false when `stop` ended the wait.
bool wait_until_ready(EngineShared& shared, Clock& clock);

}  // namespace lvx::audio
