#pragma once
// What the party host asks of the audio engine, the microphones, the soundboard and the
// player's audio sessions. The engine of its own folders implements these; tests of the
// party host use scripted fakes.
//
// Threads: handles may be used from any thread; each call only stores numbers or copies a
// status, except start_* and the destructors, which start or end the handle's threads and
// may take long. The session and device calls of SoundSystem must run on a thread that has
// started COM (the party host runs each on a worker thread of its own).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/api/sound_types.h"
#include "common/result.h"

namespace lvx::audio {

// The parked level at which a running engine holds the player's own sessions.
inline constexpr float kParkedSessionLevel = 0.001f;

// A running engine. Releasing the handle sets its stop flag and waits for its threads.
class EngineHandle {
 public:
  virtual ~EngineHandle() = default;
  virtual EngineStatus status() const = 0;
  virtual void set_tuning(std::int32_t key_semitones, float tempo) = 0;
  // Levels are stored clamped to 0..1; vocals 0 removes the recorded voice completely.
  virtual void set_vocals(float level) = 0;
  virtual void set_music_level(float level) = 0;
  virtual void set_master(float level) = 0;
  // One more generation: the engine drops the sound it holds from before.
  virtual void next_generation() = 0;
};

// A running microphone. Releasing the handle stops its capture and monitor threads.
class MicHandle {
 public:
  virtual ~MicHandle() = default;
  virtual MicStatus status() const = 0;
  virtual void set_levels(const MicSettings& settings) = 0;
  // The highest absolute sample level heard since the last call, which resets it to 0.
  virtual float take_capture_peak() = 0;
};

// The soundboard: its own output stream for the jingles.
class Board {
 public:
  virtual ~Board() = default;
  // Moves the soundboard to that output (none: the system's default).
  virtual void set_output(std::optional<std::string> device) = 0;
  virtual void set_level(float level) = 0;
  // Fails when the sound does not decode or the soundboard has stopped.
  virtual Status play(Jingle jingle) = 0;
  // Stops every jingle that sounds.
  virtual void hush() = 0;
};

struct EngineStart {
  std::filesystem::path models_folder;
  std::string program;                // the player's program name
  std::optional<std::string> output;  // none: the system's default output
  float master = 1.0f;
  EngineMode mode = EngineMode::AiStandard;
  float vocals = 0.0f;
  float music = 0.0f;
};

class SoundSystem {
 public:
  virtual ~SoundSystem() = default;

  // Without a running main process of the program the error carries SpotifyClosed.
  virtual Result<std::unique_ptr<EngineHandle>> start_engine(const EngineStart& start) = 0;
  // A device name that is not found gives MicGone.
  virtual Result<std::unique_ptr<MicHandle>> start_mic(std::string_view device, std::optional<std::string> output,
                                                        const MicSettings& settings) = 0;
  virtual std::unique_ptr<Board> start_board(std::optional<std::string> output, float level) = 0;

  // On a COM thread. Microphones come likeliest first.
  virtual Result<std::vector<std::string>> capture_device_names() = 0;
  virtual Result<std::vector<std::string>> output_device_names() = 0;
  virtual Status mute_process_sessions(std::string_view program, bool mute) = 0;
  // Sessions at the parked level (within 0.0005) go back to 1.0.
  virtual Status unpark_spotify_sessions(std::string_view program) = 0;
  // The program's sessions that are not parked.
  virtual Status set_spotify_volume(std::string_view program, float level) = 0;
};

}  // namespace lvx::audio
