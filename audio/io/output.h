#pragma once
// The output stream routine: opens an event-driven playback stream (44,100 Hz stereo
// float) on a device and, each time the device asks, has a filler compute exactly the
// frames that fit, and writes them.
//
// Threads: runs on the calling thread (the render thread or the soundboard's), which the
// filler runs on too, inside the period: the filler must not block or allocate. The
// frame buffer is sized once from the device buffer.

#include <atomic>
#include <cstddef>
#include <functional>

#include "common/result.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

// Writes `count` interleaved stereo frames into `frames`.
using OutputFiller = std::function<void(float* frames, std::size_t count)>;

inline constexpr const char* kOutputStalled = "the output device stopped responding";

// Success when `stop` ended it; an error when the device failed or stopped asking.
Status run_output_stream(SoundDevices& devices, const SoundDevice& device, const std::atomic<bool>& stop,
                         const OutputFiller& filler);

}  // namespace lvx::audio
