#pragma once
// Plain values that the party host passes to and reads from the audio engine and the
// soundboard. No threads and no devices here: the engine's own folders build on these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace lvx {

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

// A sound problem. The first five carry nothing; Other carries its text.
struct ProblemKind {
  enum class Code : std::uint8_t { SpotifyClosed, AiMissing, AiTooSlow, Feedback, MicGone, Other };

  Code code = Code::Other;
  std::string text;  // only for Other

  static ProblemKind of(Code code) { return ProblemKind{code, {}}; }
  static ProblemKind other(std::string text) { return ProblemKind{Code::Other, std::move(text)}; }

  friend bool operator==(const ProblemKind&, const ProblemKind&) = default;
};

// The text shown for a problem in messages; Other shows its own text.
std::string problem_kind_text(const ProblemKind& kind);

// An error that carries the kind, so that problem_from_error finds it under any context.
Error problem_kind_error(ProblemKind kind);

// The kind an error carries, or Other with the error's whole chain.
ProblemKind problem_from_error(const Error& error);

// Which separator an engine runs: 0 AI with the standard model, 1 AI with the large
// model (never chosen by the party host), 2 the classic filter.
enum class EngineMode : std::uint8_t { AiStandard = 0, AiLarge = 1, Classic = 2 };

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
  float gain = 0.0f;                     // linear; below 0 acts as 0
  float echo = 0.0f;                     // used clamped to 0..1
  std::uint8_t effect = 0;               // an Effect position; others play as natural
  bool dry = true;                       // play the voice itself, not only its echo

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

}  // namespace lvx
