#pragma once
// The sound devices on the PulseAudio client API (also served by PipeWire's pulse
// layer): sinks are outputs, sources that are not monitors are microphones, sink inputs
// are the programs' sessions, and a program's sound alone is recorded through one
// monitor stream per sink input of its processes.
//
// Threads: one threaded main loop per connection serves every call and stream; the calls
// may come from any thread. Stream calls take the main loop's lock for a moment; waits for
// the device happen outside it. When the server goes away, the streams on its connection
// fail, and the next call connects again.

#include <memory>
#include <mutex>

#include "platform/sound_devices.h"

namespace lvx {

class PulseSoundDevices final : public SoundDevices {
 public:
  PulseSoundDevices();
  ~PulseSoundDevices() override;

  Result<std::vector<SoundDevice>> devices(SoundDirection direction) override;
  Result<SoundDevice> default_output() override;
  Result<std::unique_ptr<RenderStream>> open_render(const SoundDevice& device, StreamFormat format) override;
  Result<std::unique_ptr<CaptureStream>> open_capture(const SoundDevice& device, StreamFormat format) override;
  Result<SessionList> sessions() override;
  Result<float> session_volume(std::uint64_t session) override;
  Status set_session_volume(std::uint64_t session, float level) override;
  Status set_session_mute(std::uint64_t session, bool mute) override;
  float stored_level(float level) const override;
  Result<std::unique_ptr<CaptureStream>> open_process_capture(std::vector<std::uint32_t> pids,
                                                              StreamFormat format) override;

  struct Connection;

 private:
  Result<std::shared_ptr<Connection>> connection();
  std::mutex connection_mutex_;
  std::shared_ptr<Connection> connection_;  // guarded by connection_mutex_
};

}  // namespace lvx
