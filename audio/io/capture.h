#pragma once
// Capture of the player's sound alone: a record stream of the player's process tree, its
// front left and right channels entered frame by frame into the capture ring with their
// position and the stream generation. Sound louder than the parked level means a session
// escaped the parking: it is entered as silence and starts a new generation.
//
// Threads: the capture thread only, the capture ring's one producer. It writes
// `captured_frames`, `zero_run_frames`, `unparked_onsets` and `generation`, and only ever
// clears `parked`. The read buffer is made before the stream starts; the loop neither
// allocates nor locks.

#include <cstdint>
#include <vector>

#include "audio/engine/engine_shared.h"
#include "common/clock.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

inline constexpr int kCaptureChannels = 8;
inline constexpr std::size_t kCaptureReadFrames = 44'100;
inline constexpr float kUnparkedThreshold = 0.0015f;
inline constexpr std::uint32_t kUnparkedHoldFrames = 8'820;

struct CaptureState {
  std::uint32_t hold = 0;  // frames still entered as silence
};

// Enters one packet of interleaved frames (`channels` per frame).
void capture_packet(CaptureState& state, const float* samples, std::size_t frames, int channels, bool silent,
                    CaptureRing& ring, EngineShared& shared);

// The processes of the tree under `main_pid` (itself included), from a process list.
std::vector<std::uint32_t> process_tree(std::uint32_t main_pid, const std::vector<struct ProcessEntry>& processes);

// The capture thread's body; success when `stop` ends it.
Status capture_spotify(SoundDevices& devices, std::vector<std::uint32_t> pids, CaptureRing& ring,
                       EngineShared& shared, Clock& clock);

}  // namespace lvx::audio
