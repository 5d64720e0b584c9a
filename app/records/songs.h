#pragma once
// A song as the party handles it, and the small records that travel with the song playing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "common/json.h"

namespace lvx {

// A song chosen to be sung.
struct Wish {
  std::string uri;
  std::string title;
  std::string artist;
  std::uint64_t lengthMs = 0;
  LyricsState lyrics = LyricsState::Looking;
  bool lucky = false;  // the wheel chose it; written only when true

  friend bool operator==(const Wish&, const Wish&) = default;
};

// A change of key and tempo; an absent half leaves that half as it is.
struct TuningPatch {
  std::optional<std::int32_t> key;
  std::optional<float> tempo;

  friend bool operator==(const TuningPatch&, const TuningPatch&) = default;
};

// The key and tempo remembered for one song.
struct Tuning {
  std::int32_t key = 0;
  float tempo = 1.0f;

  friend bool operator==(const Tuning&, const Tuning&) = default;
};

// The content of "songs.json": song key to its tuning. Sorted, so saves are stable.
using SongTunings = std::map<std::string, Tuning>;

// A stretch of the current song whose words are hidden on the stage.
struct Gap {
  std::uint64_t version = 0;
  std::int64_t fromMs = 0;
  std::int64_t hushMs = 0;
  std::int64_t untilMs = 0;

  friend bool operator==(const Gap&, const Gap&) = default;
};

// The wheel as the snapshot shows it.
struct Wheel {
  std::uint64_t id = 0;
  std::vector<std::string> slices;
  std::uint64_t winner = 0;
  std::uint64_t spunMs = 0;

  friend bool operator==(const Wheel&, const Wheel&) = default;
};

const json::Record<Wish>& json_record(json::As<Wish>);
const json::Record<TuningPatch>& json_record(json::As<TuningPatch>);
const json::Record<Tuning>& json_record(json::As<Tuning>);
const json::Record<Gap>& json_record(json::As<Gap>);
const json::Record<Wheel>& json_record(json::As<Wheel>);

// Readers of JSON values (command arguments).
Result<Wish> read_wish(const json::Value& value);
Result<Gap> read_gap(const json::Value& value);
Result<TuningPatch> read_tuning_patch(const json::Value& value);

// "songs.json".
Result<SongTunings> parse_songs(std::string_view text);
std::string write_songs(const SongTunings& tunings);

// The arguments of one command call: each takes its argument out of the call's object.
// A missing argument or one that does not read fails with a text naming the argument.
Result<Wish> read_wish_arg(const json::Value& args);              // "song"
Result<Gap> read_gap_arg(const json::Value& args);                // "gap"
Result<TuningPatch> read_tuning_patch_arg(const json::Value& args);  // "patch"
Result<VocalMode> read_vocal_mode_arg(const json::Value& args);   // "mode"
Result<Jingle> read_jingle_arg(const json::Value& args);          // "jingle"

// Reads the named argument of a call as T.
template <class T>
Result<T> read_arg(const json::Value& args, std::string_view name) {
  const json::Value* value = args.find(name);
  if (!value) return Error("missing argument `" + std::string(name) + "`");
  return json::read<T>(*value).with_context("invalid argument `" + std::string(name) + "`");
}

}  // namespace lvx
