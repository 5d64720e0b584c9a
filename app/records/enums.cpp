/*
 * Gives each enum its fixed JSON names. The overloads differ only in their json::As tag, through
 * which argument-dependent lookup can reach the enum's own namespace. Each table is a
 * function-local static, built on the first call, so the returned reference stays valid while the
 * program runs.
 */
#include "app/records/enums.h"

namespace lvx {

const json::Names<LyricsState>& json_names(json::As<LyricsState>) {
  static const json::Names<LyricsState> names{"looking", "synced", "plain", "instrumental", "missing", "unreachable"};
  return names;
}

const json::Names<VocalMode>& json_names(json::As<VocalMode>) {
  static const json::Names<VocalMode> names{"ai", "classic", "off"};
  return names;
}

}  // namespace lvx

namespace lvx::audio {

const json::Names<Jingle>& json_names(json::As<Jingle>) {
  static const json::Names<Jingle> names{"goal_horn", "air_horn", "cheer",   "applause",    "boo",
                                         "drum_roll", "rimshot",  "tada",    "sad_trombone"};
  return names;
}

const json::Names<Effect>& json_names(json::As<Effect>) {
  static const json::Names<Effect> names{"natural", "hall", "double", "robot", "phone", "high", "low"};
  return names;
}

}  // namespace lvx::audio

namespace lvx {

const json::Names<Theme>& json_names(json::As<Theme>) {
  static const json::Names<Theme> names{"club", "eighties", "disco", "christmas"};
  return names;
}

// The list holds strings without enum values, so position is the link: these follow the order of
// the enumerators, and both must change together.
const json::Names<ReactionKind>& json_names(json::As<ReactionKind>) {
  static const json::Names<ReactionKind> names{"clap", "fire", "heart", "mic"};
  return names;
}

const json::Names<GuestProblem>& json_names(json::As<GuestProblem>) {
  static const json::Names<GuestProblem> names{"paused", "too_many", "already", "full", "busy", "offline", "unknown"};
  return names;
}

}  // namespace lvx
