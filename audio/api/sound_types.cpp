/*
 * Turns a problem kind into readable text and into an error, and gets it back: problem_kind_error
 * attaches the kind as payload, which problem_from_error looks for before it falls back to Other
 * with the error's text.
 */
#include "audio/api/sound_types.h"

namespace lvx {

std::string problem_kind_text(const ProblemKind& kind) {
  switch (kind.code) {
    case ProblemKind::Code::SpotifyClosed: return "Spotify is not running";
    case ProblemKind::Code::AiMissing: return "the AI model is not installed";
    case ProblemKind::Code::AiTooSlow: return "the AI can't keep up on this computer";
    case ProblemKind::Code::Feedback: return "the microphone hears the speakers";
    case ProblemKind::Code::MicGone: return "the microphone is gone or switched off";
    case ProblemKind::Code::Other: return kind.text;
  }
  return kind.text;
}

Error problem_kind_error(ProblemKind kind) {
  // Built first, because the return statement moves kind away.
  std::string text = problem_kind_text(kind);
  return Error(std::move(text)).with_payload(std::move(kind));
}

ProblemKind problem_from_error(const Error& error) {
  if (const ProblemKind* kind = error.payload<ProblemKind>()) return *kind;
  return ProblemKind::other(error.text());
}

}  // namespace lvx
