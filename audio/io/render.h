#pragma once
// The render loop: each period the output asks for F frames, it decides how far behind
// the capture to play (the target latency), refills in silence after a new generation or
// a dry read, catches up when too far behind, follows the drift between the capture and
// output clocks with a tiny change of its reading rate, removes the voice (the model's
// estimate, or the classic filter), runs key and tempo, applies the music level and
// meters what it played.
//
// Threads: the render thread only, the separated ring's one consumer. It reads `key`,
// `tempo`, `vocals`, `music_level`, `parked`, `spotify_level`, `generation` and
// `captured_frames` once per period, and writes the meters. fill_output never allocates
// or locks: every list is made with room for a second and reused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/engine_shared.h"
#include "audio/key_tempo/key_tempo.h"
#include "audio/sliding/sliding_window.h"  // StereoFrame
#include "common/clock.h"
#include "platform/sound_devices.h"

namespace lvx::audio {

inline constexpr std::uint64_t kAiTargetLatencyFrames = 68'355;
inline constexpr std::uint64_t kClassicTargetLatencyFrames = 2'205;
inline constexpr std::uint64_t kTooSlowMarginFrames = 132'300;
inline constexpr std::uint64_t kFarBehindFrames = 3'880'800;
inline constexpr std::uint64_t kSlackFrames = 4'410;
inline constexpr float kVocalsSmoothing = 0.0011331439f;
inline constexpr float kLoudnessFloor = 0.002f;

struct Biquad {
  float b0, b1, b2, a1, a2;
  float z1 = 0.0f, z2 = 0.0f;
  float process(float x) {
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// Band-limited centre removal: the middle of the centre signal, 130 Hz to 10 kHz.
struct ClassicFilter {
  Biquad low1{8.46623298e-05f, 0.00016932466f, 8.46623298e-05f, -1.97380745f, 0.974146187f};
  Biquad low2 = low1;
  Biquad high1{0.337000668f, -0.674001336f, 0.337000668f, -0.171241283f, 0.176761344f};
  Biquad high2 = high1;
  float smoothed_vocals = 1.0f;
};

StereoFrame classic_filter(ClassicFilter& filter, StereoFrame in, float vocals);

struct DriftResampler {
  float history[4][4] = {};  // oldest first; mix left, mix right, vocals left, vocals right
  double previous_target = 0.0;
  double smoothed_lag = 0.0;
  double rate = 1.0;
  double read_position = 0.0;
};

struct RenderState {
  RenderState(EngineMode mode, SeparatedRing& ring, EngineShared& shared);
  ~RenderState();
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;
  // False when the key-and-tempo engine could not be made.
  bool valid() const { return key_tempo != nullptr; }

  EngineMode mode;
  SeparatedRing& ring;
  EngineShared& shared;
  std::uint64_t target_latency;
  std::uint32_t last_generation;
  bool refilling = true;
  std::uint64_t excess_lag = 0;
  std::uint64_t sound_mark;
  DriftResampler drift;
  KeyTempoEngine* key_tempo = nullptr;
  std::vector<float> in_left, in_right, out_left, out_right;
  double stage_tempo = 1.0;
  double fractional_input = 0.0;
  std::int32_t last_key = 0;
  bool stage_active = false;
  float smoothed_vocals = 1.0f;
  ClassicFilter classic;
  float loudness_hold = kLoudnessFloor;
  // Per period.
  float gain = 0.0f;
  float vocals = 1.0f;
};

// One quad (mix left, mix right, vocals left, vocals right), or false when the ring ran dry.
bool read_resampled(DriftResampler& drift, SeparatedRing& ring, float out[4]);

// One period of F interleaved stereo frames.
void fill_output(RenderState& state, float* frames, std::size_t count);

// The render thread's body.
Status render_loop(EngineMode mode, std::optional<std::string> output, SeparatedRing& ring, EngineShared& shared,
                   SoundDevices& devices, Clock& clock);

}  // namespace lvx::audio
