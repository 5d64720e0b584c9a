#pragma once
// The closed enumerations that travel as lower-case words. The position of a case is its
// number; the words are fixed tables, never derived from the case names.

#include <cstdint>
#include <string_view>

#include "audio/api/sound_types.h"
#include "common/json.h"
#include "guests/messages.h"

namespace lvx::audio {

const json::Names<Jingle>& json_names(json::As<Jingle>);
const json::Names<Effect>& json_names(json::As<Effect>);

}  // namespace lvx::audio

namespace lvx {

using audio::Effect;
using audio::Jingle;
using audio::ProblemKind;


enum class LyricsState : std::uint8_t { Looking, Synced, Plain, Instrumental, Missing, Unreachable };
enum class VocalMode : std::uint8_t { Ai, Classic, Off };
enum class Theme : std::uint8_t { Club, Eighties, Disco, Christmas };
// Why a guest's request was refused.
enum class GuestProblem : std::uint8_t { Paused, TooMany, Already, Full, Busy, Offline, Unknown };

const json::Names<LyricsState>& json_names(json::As<LyricsState>);
const json::Names<VocalMode>& json_names(json::As<VocalMode>);
const json::Names<Theme>& json_names(json::As<Theme>);
const json::Names<ReactionKind>& json_names(json::As<ReactionKind>);
const json::Names<GuestProblem>& json_names(json::As<GuestProblem>);

// The word of a case, as every form writes it.
template <json::Named E>
std::string_view word(E e) {
  return json::name_of(e);
}

}  // namespace lvx
