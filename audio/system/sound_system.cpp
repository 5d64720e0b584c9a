/*
 * Puts one interface over the audio namespace's free functions and its board class. Calls pass on
 * the references and callbacks kept since construction, then hand back the result or the error.
 * Engines and the three session calls share one given level through a pointer, and boards share
 * one jingle cache. The engines, mics and boards that are started belong to the caller; the system
 * keeps no list of them.
 */
#include "audio/system/sound_system.h"

#include "audio/devices/devices.h"
#include "audio/io/sessions.h"

namespace lvx::audio {

// Devices and clock are held by reference, so both must outlive the system; the lister, the COM
// callback and the ONNX setup are owned.
EngineSoundSystem::EngineSoundSystem(SoundDevices& devices, ProcessLister processes, Clock& clock,
                                     std::function<Status()> start_com, OnnxSetup onnx)
    : devices_(devices),
      processes_(std::move(processes)),
      clock_(clock),
      start_com_(std::move(start_com)),
      onnx_(std::move(onnx)) {}

EngineSoundSystem::EngineSoundSystem(const Platform& platform)
    : EngineSoundSystem(platform.sound, process_lister(platform.processes), platform.clock,
                        [&com = platform.com] { return com.start_com(); }, onnx_setup_from(platform.env)) {}

Result<std::unique_ptr<EngineHandle>> EngineSoundSystem::start_engine(const EngineStart& start) {
  EngineConfig config{start.models_folder, start.output, start.master, start.mode};
  // The audio:: prefix is needed, since the plain name would find this member function instead of
  // the free one. The engine gets the same given_ the session calls use.
  auto engine = audio::start_engine(EngineEnv{devices_, processes_, clock_, start_com_, onnx_, start_system_thread, &given_},
                                    start.program, config, start.vocals, start.music);
  if (!engine.ok()) return std::move(engine).error();
  return std::unique_ptr<EngineHandle>(std::move(engine).value());
}

Result<std::unique_ptr<MicHandle>> EngineSoundSystem::start_mic(std::string_view device,
                                                                 std::optional<std::string> output,
                                                                 const MicSettings& settings) {
  // The view is copied into a string, so the device name no longer depends on the caller's buffer.
  auto mic = audio::start_mic(MicEnv{devices_, start_com_}, std::string(device), std::move(output), settings);
  if (!mic.ok()) return std::move(mic).error();
  return std::unique_ptr<MicHandle>(std::move(mic).value());
}

std::unique_ptr<Board> EngineSoundSystem::start_board(std::optional<std::string> output, float level) {
  return std::make_unique<SoundBoard>(devices_, jingles_, std::move(output), level, start_com_);
}

Result<std::vector<std::string>> EngineSoundSystem::capture_device_names() {
  return audio::capture_device_names(devices_);
}

Result<std::vector<std::string>> EngineSoundSystem::output_device_names() {
  return audio::output_device_names(devices_);
}

Status EngineSoundSystem::mute_process_sessions(std::string_view program, bool mute) {
  // The count is only checked for an error and then dropped, so a count of zero is a success too.
  auto count = audio::mute_process_sessions(SessionContext{devices_, processes_, &given_}, program, mute);
  if (!count.ok()) return std::move(count).error();
  return {};
}

Status EngineSoundSystem::unpark_spotify_sessions(std::string_view program) {
  return audio::unpark_spotify_sessions(SessionContext{devices_, processes_, &given_}, program);
}

Status EngineSoundSystem::set_spotify_volume(std::string_view program, float level) {
  return audio::set_spotify_volume(SessionContext{devices_, processes_, &given_}, program, level);
}

}  // namespace lvx::audio
