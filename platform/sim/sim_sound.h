#pragma once
// Simulated sound devices: scripted device lists, streams driven by the injected clock
// (each wait sleeps one device period on it), injected failures, and a player whose
// sound is a known signal, heard through its sessions' volume and mute.
//
// Threads: every call may come from any thread; one mutex guards the whole state. The
// streams lock it too, so they are for tests of the engine's rules, not of its timing.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sound_devices.h"

namespace lvx {

class SimSoundDevices final : public SoundDevices {
 public:
  explicit SimSoundDevices(Clock& clock);
  ~SimSoundDevices() override;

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

  // --- scripting ---
  using Signal = std::function<float(std::uint64_t frame, int channel)>;

  void add_device(SoundDirection direction, std::string id, std::optional<std::string> name,
                  std::optional<std::string> interface_name = std::nullopt);
  void remove_device(const std::string& id);
  void set_default_output(std::optional<std::string> id);
  // What a microphone hears (mono signals are given as channel 0 and 1 alike).
  void set_capture_signal(const std::string& device, Signal signal);
  // The player's sound before its sessions' volumes.
  void set_player_signal(Signal signal);
  // A device whose streams stop asking (unplugged): waits time out.
  void set_stalled(const std::string& device, bool stalled);
  // Capture packets flagged silent.
  void set_silent_packets(bool silent);
  // Store volumes the way a server with a cubic 16-bit scale does.
  void set_cubic_volumes(bool on);
  // Frames per simulated period (441 by default).
  void set_period_frames(std::size_t frames);

  std::uint64_t add_session(std::uint32_t pid, std::string device, float volume = 1.0f);
  void remove_session(std::uint64_t session);
  // Sessions on this device cannot be listed.
  void set_device_sessions_readable(const std::string& device, bool readable);
  // Whether a capture of ours records this session (as sessions() reports it; true for
  // a new session).
  void set_session_captured(std::uint64_t session, bool captured);
  // This session's volume cannot be read (read) or set (write).
  void fail_session(std::uint64_t session, bool read, bool write);

  // The next calls of an operation fail with this message until healed. Operations:
  // devices, default_output, open_render, open_capture, sessions, mute, process_capture,
  // queued, write, packet, read, stop.
  void fail(const std::string& operation, std::string message);
  void heal(const std::string& operation);

  struct SessionState {
    std::uint32_t pid = 0;
    std::string device;
    float volume = 1.0f;
    bool mute = false;
    int volume_sets = 0;
    bool captured = true;
  };
  std::optional<SessionState> session(std::uint64_t id) const;
  // Everything written to a device's playback streams, interleaved.
  std::vector<float> played(const std::string& device) const;
  // The frame counts of the writes to that device.
  std::vector<std::size_t> writes(const std::string& device) const;
  int open_renders(const std::string& device) const;
  int open_streams() const;  // streams not yet destroyed

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lvx
