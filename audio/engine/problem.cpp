/*
 * Words the problem kinds and carries them through Error. problem_error attaches a closed kind as
 * payload, which problem_from_error finds again under added context. Other goes as bare text, so
 * context joins it: Other("x") wrapped in "y" comes back as Other("y: x").
 */
#include "audio/engine/problem.h"

namespace lvx::audio {

std::string problem_text(const ProblemKind& kind) {
  switch (kind.code) {
    case ProblemKind::Code::SpotifyClosed: return "Spotify is not running";
    case ProblemKind::Code::AiMissing: return "the AI model is not installed";
    case ProblemKind::Code::AiTooSlow: return "the AI can't keep up on this computer";
    case ProblemKind::Code::Feedback: return "the microphone hears the speakers";
    case ProblemKind::Code::MicGone: return "the microphone is gone or switched off";
    case ProblemKind::Code::Other: return kind.text;
  }
  // Reached only by a code outside the enum; having no default case lets compilers warn when a new
  // enumerator goes unhandled.
  return kind.text;
}

std::string problem_debug_name(const ProblemKind& kind) {
  switch (kind.code) {
    case ProblemKind::Code::SpotifyClosed: return "SpotifyClosed";
    case ProblemKind::Code::AiMissing: return "AiMissing";
    case ProblemKind::Code::AiTooSlow: return "AiTooSlow";
    case ProblemKind::Code::Feedback: return "Feedback";
    case ProblemKind::Code::MicGone: return "MicGone";
    case ProblemKind::Code::Other: return "Other(" + kind.text + ")";
  }
  return "Other";
}

Error problem_error(const ProblemKind& kind) {
  if (kind.code == ProblemKind::Code::Other) return Error(kind.text);
  return Error(problem_text(kind)).with_payload(kind);
}

ProblemKind problem_from_error(const Error& error) {
  // A payload of Other counts as none, so the context around it is kept in the text.
  if (const auto* kind = error.payload<ProblemKind>(); kind && kind->code != ProblemKind::Code::Other) {
    return *kind;
  }
  return ProblemKind::other(error.text());
}

}  // namespace lvx::audio
