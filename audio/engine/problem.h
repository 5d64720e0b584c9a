#pragma once
// The closed set of sound problems shown to the user. A problem travels inside an Error
// (as its payload), so it survives any context a caller adds and is found again by
// problem_from_error. Plain values: any thread.

#include <string>

#include "common/result.h"

namespace lvx::audio {

struct ProblemKind {
  enum class Code { SpotifyClosed, AiMissing, AiTooSlow, Feedback, MicGone, Other };

  Code code = Code::Other;
  std::string text;  // only for Other

  static ProblemKind spotify_closed() { return {Code::SpotifyClosed, {}}; }
  static ProblemKind ai_missing() { return {Code::AiMissing, {}}; }
  static ProblemKind ai_too_slow() { return {Code::AiTooSlow, {}}; }
  static ProblemKind feedback() { return {Code::Feedback, {}}; }
  static ProblemKind mic_gone() { return {Code::MicGone, {}}; }
  static ProblemKind other(std::string text) { return {Code::Other, std::move(text)}; }

  friend bool operator==(const ProblemKind&, const ProblemKind&) = default;
};

// The text shown to the user; Other shows its own text.
std::string problem_text(const ProblemKind& kind);
// The variant's name, for debug output ("AiMissing", "Other(...)").
std::string problem_debug_name(const ProblemKind& kind);

// An error that carries the kind (Other becomes a plain error with its text).
Error problem_error(const ProblemKind& kind);

// The kind an error carries, however deeply wrapped; otherwise Other with the whole chain.
ProblemKind problem_from_error(const Error& error);

}  // namespace lvx::audio
