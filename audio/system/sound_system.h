#pragma once
// The real engine behind the party host's sound seam: engines, microphones and the
// soundboard on the platform's sound devices, and the device and session calls.
//
// Threads: any; each call makes its own fresh device list. The jingle cache lives here,
// so it outlives every board made from it.

#include <memory>

#include "audio/api/sound_services.h"
#include "audio/board/board.h"
#include "audio/io/engine.h"
#include "audio/io/processes.h"
#include "audio/io/sessions.h"
#include "audio/mic/mic.h"
#include "platform/platform.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

class EngineSoundSystem final : public SoundSystem {
 public:
  EngineSoundSystem(SoundDevices& devices, ProcessLister processes, Clock& clock, std::function<Status()> start_com,
                    OnnxSetup onnx);
  // On the platform's sound devices, processes, clock and COM threads, with the ONNX
  // Runtime its environment names; `platform` must outlive the system.
  explicit EngineSoundSystem(const Platform& platform);

  Result<std::unique_ptr<EngineHandle>> start_engine(const EngineStart& start) override;
  Result<std::unique_ptr<MicHandle>> start_mic(std::string_view device, std::optional<std::string> output,
                                                const MicSettings& settings) override;
  std::unique_ptr<Board> start_board(std::optional<std::string> output, float level) override;
  Result<std::vector<std::string>> capture_device_names() override;
  Result<std::vector<std::string>> output_device_names() override;
  Status mute_process_sessions(std::string_view program, bool mute) override;
  Status unpark_spotify_sessions(std::string_view program) override;
  Status set_spotify_volume(std::string_view program, float level) override;

 private:
  SoundDevices& devices_;
  ProcessLister processes_;
  Clock& clock_;
  std::function<Status()> start_com_;
  OnnxSetup onnx_;
  JingleCache jingles_;
  GivenLevel given_;  // what the player was last given, by the idle calls or an engine
};

}  // namespace lvx::audio
