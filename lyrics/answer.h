#pragma once
// One answer record of the lyrics web service: a candidate set of lyrics for a song.
// Its own namespace keeps it apart from the singers' line entry of the records.

#include <optional>
#include <string>

namespace lvx::lyrics_api {

struct Entry {
  std::optional<double> duration;  // seconds; only an entry with one can be chosen
  std::optional<bool> instrumental;
  std::optional<std::string> plainLyrics;
  std::optional<std::string> syncedLyrics;  // LRC text
  std::optional<std::string> lyricsfile;    // the rich lyric file (YAML)

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace lvx::lyrics_api
