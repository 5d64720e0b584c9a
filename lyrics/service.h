#pragma once
// Looking a song up on the lyrics web service: a search call and, when that gives neither
// timed lines nor an instrumental mark, one exact get call; the choice among the answers.
// Blocking, on the caller's thread; no state survives a lookup.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/http.h"
#include "common/result.h"
#include "lyrics/answer.h"
#include "lyrics/cache.h"
#include "lyrics/lyrics.h"

namespace lvx {

inline constexpr const char* kLyricsUserAgent = "lyrics-client/0.1";

struct LyricsServiceConfig {
  // The public synced-lyrics service; the calls append "/search" and "/get".
  std::string base_url = "https://lrclib.net/api";
  // Each request as a whole: connect, send and the complete answer.
  Millis timeout{6'000};
  // Answers are outside input: a longer body fails the request.
  std::size_t max_body_bytes = 8u * 1024 * 1024;
};

// The title cut before the first " - ", " (" or " [" that does not stand at its start, trimmed.
std::string search_title(std::string_view title);

// The song length in seconds rounded to a whole number, halves away from zero.
std::string duration_param(const SongLength& length);

// The untrimmed text split into at most 1,000 lines, each trimmed (empty lines stay).
std::vector<std::string> plain_lines(std::string_view text);

// The candidates within 3.0 s of the length, closest first: the first with synced lines
// (preferring one with timed words within 1.0 s of it), else instrumental, else plain,
// else missing.
SongLyrics pick_entry(std::vector<lyrics_api::Entry> entries, double length_seconds);

// One lookup over the given client.
Result<SongLyrics> fetch_lyrics(HttpClient& client, const LyricsServiceConfig& config, const LyricsQuery& query);

// The cache's source on the real service: a new HTTP client for each lookup, shared by its
// two calls and dropped at its end.
class LyricsService final : public LyricsSource {
 public:
  using ClientFactory = std::function<std::unique_ptr<HttpClient>()>;
  explicit LyricsService(LyricsServiceConfig config = {}, ClientFactory make_client = {});

  Result<SongLyrics> fetch_lyrics(const LyricsQuery& query) override;

 private:
  LyricsServiceConfig config_;
  ClientFactory make_client_;
};

}  // namespace lvx
