#pragma once
// A song as the party handles it, and the small records that travel with the song playing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"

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

}  // namespace lvx
