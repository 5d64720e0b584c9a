#pragma once
// The lyrics client's plain values: the song to look lyrics up for, where the player is in
// it, one song's lyrics with their timed lines and words, and the watcher's snapshot.
// They are shared by the watcher thread, the party host and the records' JSON forms.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lvx {

// A song's length: whole seconds and the nanoseconds beyond them.
struct SongLength {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static SongLength from_millis(std::uint64_t ms) {
    return SongLength{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
  }
  double in_seconds() const { return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9; }

  friend bool operator==(const SongLength&, const SongLength&) = default;
};

// The song to look lyrics up for.
struct LyricsQuery {
  std::string title;
  std::string artist;
  std::string album;
  SongLength length;

  friend bool operator==(const LyricsQuery&, const LyricsQuery&) = default;
};

// Where the player is in the song.
struct Timeline {
  std::int64_t position_ms = 0;  // at the last update
  std::int64_t updated_ms = 0;   // moment of that update, ms since 1601-01-01 00:00 UTC
  std::int64_t length_ms = 0;
  bool playing = false;

  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// One timed word. Its text carries one trailing blank when a blank follows it in the line,
// so a line's word texts joined give the line's text.
struct LyricWord {
  std::uint32_t start_ms = 0;
  std::string text;

  friend bool operator==(const LyricWord&, const LyricWord&) = default;
};

// One timed line; an empty text marks a break.
struct LyricLine {
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;  // only from a rich lyric file, and only when after start_ms
  std::string text;
  std::vector<LyricWord> words;  // sung order; empty without word timing

  friend bool operator==(const LyricLine&, const LyricLine&) = default;
};

// The variants of one song's lyrics, in this order (the records number them so).
struct SyncedLyrics {
  std::vector<LyricLine> lines;  // sorted by start_ms, never empty
  friend bool operator==(const SyncedLyrics&, const SyncedLyrics&) = default;
};
struct PlainLyrics {
  std::vector<std::string> lines;
  friend bool operator==(const PlainLyrics&, const PlainLyrics&) = default;
};
struct InstrumentalLyrics {
  friend bool operator==(const InstrumentalLyrics&, const InstrumentalLyrics&) = default;
};
struct MissingLyrics {
  friend bool operator==(const MissingLyrics&, const MissingLyrics&) = default;
};

using SongLyrics = std::variant<SyncedLyrics, PlainLyrics, InstrumentalLyrics, MissingLyrics>;
using Lyrics = SongLyrics;

// Made once, then shared read-only.
using SharedLyrics = std::shared_ptr<const SongLyrics>;

// What readers of the now-playing watcher get: a copy taken under the watcher's lock.
struct NowPlaying {
  std::optional<LyricsQuery> song;    // none when nothing plays
  std::optional<Timeline> timeline;   // none when nothing plays
  std::uint64_t version = 0;          // grows by 1 on a song change and at the end of each lookup
  SharedLyrics lyrics;                // null while not yet known
  bool lyrics_failed = false;         // the last lookup for this song failed
};

}  // namespace lvx
