#pragma once
// One answer record of the lyrics web service: a candidate set of lyrics for a song.
// Its own namespace keeps it apart from the singers' line entry of the records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lvx::lyrics_api {

struct Entry {
  std::optional<double> duration;  // seconds; only an entry with one can be chosen
  std::optional<bool> instrumental;
  std::optional<std::string> plainLyrics;
  std::optional<std::string> syncedLyrics;  // LRC text
  std::optional<std::string> lyricsfile;    // the rich lyric file (YAML)

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The search call's answer: a JSON array of entries, in the service's order. Any bad element
// makes the whole answer unreadable.
Result<std::vector<Entry>> read_search_answer(std::string_view body);
// The get call's answer: one entry.
Result<Entry> read_get_answer(std::string_view body);

}  // namespace lvx::lyrics_api
