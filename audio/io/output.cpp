/*
 * Drives a playback stream in rounds: each one measures the free part of the device buffer, has
 * the filler compute that many frames into a reused list, writes them and waits for the device to
 * ask again.
 */
#include "audio/io/output.h"

#include <vector>

#include "audio/engine/engine_shared.h"

namespace lvx::audio {

Status run_output_stream(SoundDevices& devices, const SoundDevice& device, const std::atomic<bool>& stop,
                         const OutputFiller& filler) {
  auto opened = devices.open_render(device, StreamFormat{kEngineRateHz, 2});
  if (!opened.ok()) return std::move(opened).error();
  RenderStream& stream = *opened.value();
  const std::size_t buffer_frames = stream.buffer_frames();
  std::vector<float> frames(buffer_frames * 2, 0.0f);
  if (Status s = stream.start(); !s.ok()) return s;
  while (true) {
    if (stop.load()) return stream.stop();
    auto queued = stream.queued_frames();
    if (!queued.ok()) return std::move(queued).error();
    // The counts are unsigned: a queue reported longer than the buffer must give no room, not wrap
    // round to a huge number.
    const std::size_t free = buffer_frames > queued.value() ? buffer_frames - queued.value() : 0;
    if (free > 0) {
      filler(frames.data(), free);
      if (Status s = stream.write(std::span<const float>(frames.data(), free * 2)); !s.ok()) return s;
    }
    if (!stream.wait(std::chrono::milliseconds(1000))) return Error(kOutputStalled);
  }
}

}  // namespace lvx::audio
