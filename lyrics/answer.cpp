#include "lyrics/answer.h"

#include "common/json.h"

namespace lvx::lyrics_api {

// Every key is optional and null leaves it absent; the array form holds all five.
inline const auto& json_record(json::As<Entry>) {
  static const json::Record<Entry> record("Entry", json::field("duration", &Entry::duration),
                                          json::field("instrumental", &Entry::instrumental),
                                          json::field("plainLyrics", &Entry::plainLyrics),
                                          json::field("syncedLyrics", &Entry::syncedLyrics),
                                          json::field("lyricsfile", &Entry::lyricsfile));
  return record;
}

Result<std::vector<Entry>> read_search_answer(std::string_view body) { return json::parse<std::vector<Entry>>(body); }

Result<Entry> read_get_answer(std::string_view body) { return json::parse<Entry>(body); }

}  // namespace lvx::lyrics_api
