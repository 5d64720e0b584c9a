#pragma once
// Plain values that the party host passes to and reads from the audio engine and the
// soundboard. No threads and no devices here.

#include <cstdint>
#include <optional>

#include "audio/engine/engine_shared.h"
#include "audio/engine/problem.h"

namespace lvx::audio {

// The nine soundboard sounds; the position is the sound's number.
enum class Jingle : std::uint8_t {
  GoalHorn,
  AirHorn,
  Cheer,
  Applause,
  Boo,
  DrumRoll,
  Rimshot,
  Tada,
  SadTrombone,
};
inline constexpr int kJingleCount = 9;

// The microphones' voice effect; the monitor uses the position as its index.
enum class Effect : std::uint8_t { Natural, Hall, Double, Robot, Phone, High, Low };
inline constexpr int kEffectCount = 7;

// A copy of an engine's state, handed to the party host.
struct EngineStatus {
  std::optional<ProblemKind> problem;
  std::uint64_t dropouts = 0;
  std::uint64_t unparked_onsets = 0;
  std::uint64_t seconds_played = 0;
  float output_level = 0.0f;
  float loudness = 0.0f;
  float behind_ms = 0.0f;
  float behind_sound_ms = 0.0f;
  float effective_tempo = 1.0f;
  float inference_ms = 0.0f;
  bool loading = true;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// What the party host gives a microphone.
struct MicSettings {
  float gain = 0.0f;        // linear; below 0 acts as 0
  float echo = 0.0f;        // used clamped to 0..1
  std::uint8_t effect = 0;  // an Effect position; others play as natural
  bool dry = true;          // play the voice itself, not only its echo

  friend bool operator==(const MicSettings&, const MicSettings&) = default;
};

// A copy of a microphone's state.
struct MicStatus {
  std::optional<ProblemKind> problem;
  std::uint64_t dropouts = 0;
  float peak = 0.0f;
  float buffer_ms = 0.0f;

  friend bool operator==(const MicStatus&, const MicStatus&) = default;
};

}  // namespace lvx::audio
