#pragma once
// The closed enumerations that travel as lower-case words. The position of a case is its
// number; the words are fixed tables, never derived from the case names.

#include <array>
#include <cstdint>
#include <string_view>

#include "app/records/borrowed.h"
#include "audio/api/sound_types.h"

namespace lvx {

enum class LyricsState : std::uint8_t { Looking, Synced, Plain, Instrumental, Missing, Unreachable };
enum class VocalMode : std::uint8_t { Ai, Classic, Off };
enum class Theme : std::uint8_t { Club, Eighties, Disco, Christmas };
// Why a guest's request was refused.
enum class GuestProblem : std::uint8_t { Paused, TooMany, Already, Full, Busy, Offline, Unknown };

inline constexpr std::array<std::string_view, 6> kLyricsStateWords = {
    "looking", "synced", "plain", "instrumental", "missing", "unreachable"};
inline constexpr std::array<std::string_view, 3> kVocalModeWords = {"ai", "classic", "off"};
inline constexpr std::array<std::string_view, 9> kJingleWords = {
    "goal_horn", "air_horn", "cheer", "applause", "boo", "drum_roll", "rimshot", "tada", "sad_trombone"};
inline constexpr std::array<std::string_view, 7> kEffectWords = {
    "natural", "hall", "double", "robot", "phone", "high", "low"};
inline constexpr std::array<std::string_view, 4> kThemeWords = {"club", "eighties", "disco", "christmas"};
inline constexpr std::array<std::string_view, 4> kReactionKindWords = {"clap", "fire", "heart", "mic"};
inline constexpr std::array<std::string_view, 7> kGuestProblemWords = {
    "paused", "too_many", "already", "full", "busy", "offline", "unknown"};

inline std::string_view word(LyricsState v) { return kLyricsStateWords[static_cast<int>(v)]; }
inline std::string_view word(VocalMode v) { return kVocalModeWords[static_cast<int>(v)]; }
inline std::string_view word(Jingle v) { return kJingleWords[static_cast<int>(v)]; }
inline std::string_view word(Effect v) { return kEffectWords[static_cast<int>(v)]; }
inline std::string_view word(Theme v) { return kThemeWords[static_cast<int>(v)]; }
inline std::string_view word(ReactionKind v) { return kReactionKindWords[static_cast<int>(v)]; }
inline std::string_view word(GuestProblem v) { return kGuestProblemWords[static_cast<int>(v)]; }

}  // namespace lvx
