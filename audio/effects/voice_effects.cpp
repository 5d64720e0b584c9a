/*
 * Runs one mono voice sample at a time through the chosen effect and returns a faded stereo pair
 * with its mean as the send. apply_effect first moves the fade, then stores the sample in the
 * history, then runs the current effect alone. The double voice and the pitch shifter read that
 * shared history at moving delays, while the hall, robot and phone effects keep state of their
 * own. That state stands still while another effect plays and carries on from there when its
 * effect returns.
 */
#include "audio/effects/voice_effects.h"

#include <algorithm>
#include <cmath>

namespace lvx::audio {
namespace {

constexpr float kTwoPi = 6.2831855f;

// Adding the size before subtracting keeps the unsigned arithmetic from going below zero: index 1,
// 3 back in a line of 8 gives (1 + 8 - 3) % 8 = 6.
std::size_t wrap_back(std::size_t index, std::size_t back, std::size_t size) {
  return (index + size - (back % size)) % size;
}

// The history at a fractional delay of d samples behind the newest sample.
float tap(const VoiceEffects& fx, float d) {
  const std::size_t size = fx.history.size();
  const float whole = std::trunc(d);
  const std::size_t k = static_cast<std::size_t>(whole);
  const float f = d - whole;
  // Linear interpolation between neighbours: a delay of 10.25 takes 0.75 of the sample 10 back and
  // 0.25 of the one 11 back. Callers limit d to the size minus 2, so that k + 1 still lies within
  // the line.
  return (1.0f - f) * fx.history[wrap_back(fx.history_index, k, size)] +
         f * fx.history[wrap_back(fx.history_index, k + 1, size)];
}

StereoSample double_voice(VoiceEffects& fx, float x) {
  // The phase steps are 2 pi times 0.83 Hz and 0.61 Hz, so the two copies drift independently.
  // Their delays swing over 18 to 24 ms and 25.5 to 32.5 ms, inside the 60 ms history.
  fx.double_phase_1 = std::fmod(fx.double_phase_1 + 5.2150440f / fx.rate_hz, kTwoPi);
  fx.double_phase_2 = std::fmod(fx.double_phase_2 + 3.8327432f / fx.rate_hz, kTwoPi);
  const float top = static_cast<float>(fx.history.size() - 2);
  const float d1 = std::clamp((0.021f + 0.003f * std::sin(fx.double_phase_1)) * fx.rate_hz, 0.0f, top);
  const float d2 = std::clamp((0.029f + 0.0035f * std::sin(fx.double_phase_2)) * fx.rate_hz, 0.0f, top);
  return {0.8f * x + 0.65f * tap(fx, d1), 0.8f * x + 0.65f * tap(fx, d2)};
}

float robot_voice(VoiceEffects& fx, float x) {
  const std::size_t size = fx.robot_comb.size();
  // The comb is tuned to 110 Hz: at 48 kHz the delay is 436.36 samples, so k is 436 and f about
  // 0.36.
  const float delay = std::clamp(fx.rate_hz / 110.0f, 0.0f, static_cast<float>(size - 2));
  const float whole = std::trunc(delay);
  const std::size_t k = static_cast<std::size_t>(whole);
  const float f = delay - whole;
  // The old value is read before the new one is stored, which makes the loop one sample longer
  // than the delay. The feedback of 0.86 is below 1, so the ringing dies away.
  const float y = (1.0f - f) * fx.robot_comb[wrap_back(fx.robot_index, k, size)] +
                  f * fx.robot_comb[wrap_back(fx.robot_index, k + 1, size)];
  fx.robot_index = (fx.robot_index + 1) % size;
  fx.robot_comb[fx.robot_index] = flush(x + 0.86f * y);
  // A 55 Hz sine, half the comb's pitch, moves the gain m between 0.1 and 1.
  fx.ring_phase = std::fmod(fx.ring_phase + 345.57520f / fx.rate_hz, kTwoPi);
  const float m = 0.55f + 0.45f * std::sin(fx.ring_phase);
  return std::tanh((0.6f * x + 0.5f * y) * m * 1.6f);
}

float phone_voice(VoiceEffects& fx, float x) {
  float* s = fx.phone_state;
  // Each stage is a one-pole low-pass. The first two subtract its result from their input, which
  // leaves the highs; the last two keep it, which leaves the lows, so only a middle band remains.
  s[0] += fx.phone_high_coefficient * (x - s[0]);
  float y = x - s[0];
  s[1] += fx.phone_high_coefficient * (y - s[1]);
  y = y - s[1];
  s[2] += fx.phone_low_coefficient * (y - s[2]);
  y = s[2];
  s[3] += fx.phone_low_coefficient * (y - s[3]);
  y = s[3];
  return 0.75f * std::tanh(3.0f * y);
}

}  // namespace

// At 48 kHz the history holds 2,880 samples and the comb 440. The minimum of 4 keeps the later
// "size - 2" from wrapping below zero.
VoiceEffects::VoiceEffects(float rate)
    : rate_hz(rate),
      history(static_cast<std::size_t>(std::max(4.0f, std::trunc(0.06f * rate))), 0.0f),
      hall(rate, kHallRoom),
      robot_comb(static_cast<std::size_t>(std::max(4.0f, std::trunc(rate / 110.0f) + 4.0f)), 0.0f),
      phone_high_coefficient(1.0f - std::exp(-kTwoPi * 450.0f / rate)),
      phone_low_coefficient(1.0f - std::exp(-kTwoPi * 2900.0f / rate)) {}

float pitch_shift_voice(VoiceEffects& fx, float semitones) {
  const float window = 0.03f * fx.rate_hz;
  const float ratio = std::exp2(semitones / 12.0f);
  // The delay changes by 1 - ratio samples per sample, so the reading point moves at the wanted
  // ratio. For +5 semitones the ratio is about 1.335 and the phase falls; fmod keeps the minus
  // sign, hence the correction below.
  float phase = std::fmod((1.0f - ratio) / window + fx.pitch_phase, 1.0f);
  if (phase < 0.0f) phase += 1.0f;
  fx.pitch_phase = phase;
  const float q = std::fmod(phase + 0.5f, 1.0f);
  const float top = static_cast<float>(fx.history.size() - 2);
  const float da = std::clamp(window * phase + 2.0f, 0.0f, top);
  const float db = std::clamp(window * q + 2.0f, 0.0f, top);
  // The taps are half a window apart, so the squared gains are sin² and cos² and add up to 1. Each
  // gain is zero just where its own delay jumps from one end of the window to the other.
  const float ga = std::sin(3.14159265f * phase), gb = std::sin(3.14159265f * q);
  return ga * ga * tap(fx, da) + gb * gb * tap(fx, db);
}

EffectSample apply_effect(VoiceEffects& fx, float x, std::uint8_t wanted) {
  const float step = 1.0f / (0.03f * fx.rate_hz);
  // The switch waits until the fade has reached zero, so the change itself is silent. Asking again
  // for the current effect during a fade-out just turns the fade upwards.
  if (wanted == fx.current) {
    fx.fade = std::min(fx.fade + step, 1.0f);
  } else {
    fx.fade -= step;
    if (fx.fade <= 0.0f) {
      fx.fade = 0.0f;
      fx.current = wanted;
    }
  }

  // Stored whatever effect is playing, so a change to double, high or low finds real voice in the
  // history.
  fx.history_index = (fx.history_index + 1) % fx.history.size();
  fx.history[fx.history_index] = flush(x);

  StereoSample out;
  switch (static_cast<VoiceEffect>(fx.current)) {
    case VoiceEffect::Natural: out = {x, x}; break;
    case VoiceEffect::Hall: {
      const StereoSample wet = reverb_stereo(fx.hall, x);
      out = {1.1f * wet.left + 0.85f * x, 0.85f * x + 1.1f * wet.right};
      break;
    }
    case VoiceEffect::Double: out = double_voice(fx, x); break;
    case VoiceEffect::Robot: {
      const float y = robot_voice(fx, x);
      out = {y, y};
      break;
    }
    case VoiceEffect::Phone: {
      const float y = phone_voice(fx, x);
      out = {y, y};
      break;
    }
    case VoiceEffect::High: {
      const float y = pitch_shift_voice(fx, 5.0f);
      out = {y, y};
      break;
    }
    case VoiceEffect::Low: {
      const float y = pitch_shift_voice(fx, -5.0f);
      out = {y, y};
      break;
    }
    default: out = {x, x}; break;  // the caller limits the index; stay safe if it did not
  }
  const float left = out.left * fx.fade, right = out.right * fx.fade;
  return {left, right, (left + right) * 0.5f};
}

}  // namespace lvx::audio
