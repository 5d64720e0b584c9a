#pragma once
// The seven voice effects a singer can choose, one mono sample in, a stereo pair and an
// echo send out, with a 30 ms fade out of the old effect and in of the new one on every
// change.
//
// Threads: owned by the microphone monitor thread; apply_effect runs per sample inside its
// period. Building allocates every line; nothing allocates, locks or calls the system
// afterwards besides the maths library.

#include <cstdint>
#include <vector>

#include "audio/reverb/reverb.h"

namespace lvx::audio {

// The Effect indices.
enum class VoiceEffect : std::uint8_t { Natural = 0, Hall = 1, Double = 2, Robot = 3, Phone = 4, High = 5, Low = 6 };

struct EffectSample {
  float left = 0.0f;
  float right = 0.0f;
  float send = 0.0f;  // what feeds the monitor's echo
};

struct VoiceEffects {
  explicit VoiceEffects(float rate_hz);

  float rate_hz;
  std::vector<float> history;  // the latest input samples (60 ms)
  std::size_t history_index = 0;
  Reverb hall;
  std::vector<float> robot_comb;
  std::size_t robot_index = 0;
  float double_phase_1 = 0.0f;
  float double_phase_2 = 2.0f;
  float phone_state[4] = {0, 0, 0, 0};
  float phone_high_coefficient;
  float phone_low_coefficient;
  float fade = 1.0f;
  float ring_phase = 0.0f;
  float pitch_phase = 0.0f;  // 0..1, shared by high and low
  std::uint8_t current = 0;
};

// `effect` is an Effect index already limited to 0..6.
EffectSample apply_effect(VoiceEffects& effects, float x, std::uint8_t effect);

// The delay-sweep pitch shifter behind high (+5) and low (-5).
float pitch_shift_voice(VoiceEffects& effects, float semitones);

}  // namespace lvx::audio
