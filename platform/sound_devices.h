#pragma once
// The sound devices as the audio engine needs them: output and microphone devices by
// their descriptions (monitors of outputs are never microphones), event-driven playback
// and record streams, the player's own playback streams ("sessions") with their volume and
// mute, and a record stream of those sessions alone.
//
// Threads: a SoundDevices may be called from any thread. A stream belongs to the thread
// that opened it; after opening, none of its calls allocates or takes a lock that an
// audio period could wait on for long, so the engine calls them inside its periods.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace lvx {

enum class SoundDirection { Render, Capture };

struct SoundDevice {
  std::string id;                            // what the backend opens it by
  std::optional<std::string> name;           // the description; none when unreadable
  std::optional<std::string> interface_name; // the card or headset carrying it
};

struct StreamFormat {
  int rate_hz = 44'100;
  int channels = 2;
};

class RenderStream {
 public:
  virtual ~RenderStream() = default;
  // The device buffer, and what must stay queued so that the device never runs dry (its
  // own period where it takes one period at a time), in frames.
  virtual std::size_t buffer_frames() const = 0;
  virtual std::size_t period_frames() const = 0;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  // Frames written but not yet played.
  virtual Result<std::size_t> queued_frames() = 0;
  // Interleaved samples, whole frames, no more than the free space.
  virtual Status write(std::span<const float> samples) = 0;
  // Waits until the device wants more; false when it did not ask within the time-out.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

struct CapturePacket {
  std::size_t frames = 0;
  bool silent = false;  // the samples are to be taken as zeros
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual Status start() = 0;
  virtual Status stop() = 0;
  // Waits until a packet is ready; false on time-out.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Frames in the next packet; 0 when none is waiting.
  virtual Result<std::size_t> next_packet_frames() = 0;
  // Reads the next packet, interleaved with the stream's channel count; a packet larger
  // than `out` is an error.
  virtual Result<CapturePacket> read_packet(std::span<float> out) = 0;
};

// A playback stream of some program on some output device.
struct PlayerSession {
  std::uint64_t id = 0;
  std::uint32_t pid = 0;  // 0 when the stream does not say
  bool captured = false;  // a process capture of ours records it now
};

struct SessionList {
  std::vector<PlayerSession> sessions;
  bool complete = true;  // every device's sessions could be read
};

class SoundDevices {
 public:
  virtual ~SoundDevices() = default;

  // The active devices in the system's order.
  virtual Result<std::vector<SoundDevice>> devices(SoundDirection direction) = 0;
  virtual Result<SoundDevice> default_output() = 0;
  virtual Result<std::unique_ptr<RenderStream>> open_render(const SoundDevice& device, StreamFormat format) = 0;
  virtual Result<std::unique_ptr<CaptureStream>> open_capture(const SoundDevice& device, StreamFormat format) = 0;

  // Every playback stream on every active output device.
  virtual Result<SessionList> sessions() = 0;
  virtual Result<float> session_volume(std::uint64_t session) = 0;
  virtual Status set_session_volume(std::uint64_t session, float level) = 0;
  virtual Status set_session_mute(std::uint64_t session, bool mute) = 0;
  // The level a session reads back after being set to `level`: servers that store
  // volumes coarsely round it, and code comparing read-back levels must allow for that.
  virtual float stored_level(float level) const = 0;
  // The sound of those processes' sessions alone, after each session's own volume and
  // mute: also sessions they open later, and those of processes they start later.
  virtual Result<std::unique_ptr<CaptureStream>> open_process_capture(std::vector<std::uint32_t> pids,
                                                                      StreamFormat format) = 0;
};

}  // namespace lvx
