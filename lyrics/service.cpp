/*
 * Looks a song up in at most two web calls and reduces the answers to one kind of lyrics. The free
 * function fetch_lyrics searches with a shortened title and hands the entries to pick_entry. A
 * plain or missing result leads to an exact call with the full title, whose single entry goes
 * through pick_entry as well and wins unless it comes out as missing. LyricsService gives the
 * cache this lookup, with its own configuration and a factory for HTTP clients.
 */
#include "lyrics/service.h"

#include <algorithm>
#include <cmath>

#include "lyrics/lrc.h"
#include "lyrics/rich.h"
#include "lyrics/unicode.h"

namespace lvx {
namespace {

constexpr double kWindowSeconds = 3.0;
constexpr double kWordPreferenceSeconds = 1.0;
constexpr std::uint16_t kRequestTimeout = 408;
constexpr std::uint16_t kTooManyRequests = 429;

// The service is down, overloaded or timed out; asking again later may well succeed.
bool passing_failure(std::uint16_t status) {
  return status >= 500 || status == kTooManyRequests || status == kRequestTimeout;
}

Result<HttpResponse> call(HttpClient& client, const LyricsServiceConfig& config, std::string_view path,
                          HttpPairs query) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = config.base_url + std::string(path);
  request.query = std::move(query);
  // Connecting has the same limit as the whole request, so a slow connection may use up all of the
  // time.
  request.timeout = config.timeout;
  request.connect_timeout = config.timeout;
  request.max_body_bytes = config.max_body_bytes;
  request.header("User-Agent", kLyricsUserAgent);
  return client.send(request);
}

}  // namespace

std::string search_title(std::string_view title) {
  std::size_t cut = title.size();
  // The earliest cut wins, whichever separator makes it: "Song (Live) - 2011 Remaster" has " - "
  // at 11 and " (" at 4, so "Song" is left.
  for (std::string_view separator : {" - ", " (", " ["}) {
    const std::size_t at = title.find(separator);
    // A separator at position 0 is passed over, because cutting there would leave nothing to
    // search for.
    if (at != std::string_view::npos && at > 0) cut = std::min(cut, at);
  }
  return std::string(lyrics_text::trim(title.substr(0, cut)));
}

std::string duration_param(const SongLength& length) {
  const double seconds = std::round(length.in_seconds());
  // 2^64 and above do not fit; no real song comes near it.
  if (seconds >= 18446744073709551616.0) return std::to_string(UINT64_MAX);
  // Converting a double of 2^64 or more to this type is undefined behaviour, so the test above has
  // to come first.
  return std::to_string(static_cast<std::uint64_t>(seconds));
}

std::vector<std::string> plain_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text_lines(text)) out.emplace_back(lyrics_text::trim(line));
  return out;
}

SongLyrics pick_entry(std::vector<lyrics_api::Entry> entries, double length_seconds) {
  struct Candidate {
    lyrics_api::Entry* entry;
    double difference;
  };
  // The pointers lead into entries, which must not grow or move while the candidates are in use.
  std::vector<Candidate> candidates;
  for (auto& entry : entries) {
    if (!entry.duration) continue;
    const double difference = std::fabs(*entry.duration - length_seconds);
    // A NaN difference fails this test too.
    if (difference <= kWindowSeconds) candidates.push_back({&entry, difference});
  }
  // A stable sort keeps the service's order among equal differences. NaN was kept out above, since
  // it would break the ordering that the sort relies on.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.difference < b.difference; });

  struct Synced {
    double difference;
    std::vector<LyricLine> lines;
  };
  std::vector<Synced> synced;
  for (const auto& c : candidates) {
    auto lines = lyrics_from_entry(*c.entry);
    if (!lines.empty()) synced.push_back({c.difference, std::move(lines)});
  }
  if (!synced.empty()) {
    // The limit counts from the closest synced entry, not from the song: with that one 0.5 s off,
    // an entry with timed words may be up to 1.5 s off.
    const double limit = synced.front().difference + kWordPreferenceSeconds;
    for (auto& s : synced) {
      // The list is still sorted by difference, so every later entry is beyond the limit too.
      if (s.difference > limit) break;
      const bool words = std::any_of(s.lines.begin(), s.lines.end(), [](const LyricLine& l) { return !l.words.empty(); });
      if (words) return SyncedLyrics{std::move(s.lines)};
    }
    return SyncedLyrics{std::move(synced.front().lines)};
  }
  for (const auto& c : candidates) {
    if (c.entry->instrumental.value_or(false)) return InstrumentalLyrics{};
  }
  for (const auto& c : candidates) {
    const auto& plain = c.entry->plainLyrics;
    if (plain && !lyrics_text::trim(*plain).empty()) return PlainLyrics{plain_lines(*plain)};
  }
  return MissingLyrics{};
}

Result<SongLyrics> fetch_lyrics(HttpClient& client, const LyricsServiceConfig& config, const LyricsQuery& query) {
  const double length = query.length.in_seconds();
  // The search gets the shortened title, while the get call below sends the title as it is.
  LVX_TRY_ASSIGN(const HttpResponse searched,
                 call(client, config, "/search", {{"track_name", search_title(query.title)}, {"artist_name", query.artist}}));
  // There is no earlier result to fall back on here, so any status outside the successes ends the
  // lookup.
  if (!searched.is_success()) return Error("the lyrics service answered " + status_text(searched.status));
  LVX_TRY_ASSIGN(auto entries, lyrics_api::read_search_answer(searched.body));
  SongLyrics found = pick_entry(std::move(entries), length);
  // Plain text is not final yet: the exact call may still bring synced lines.
  if (std::holds_alternative<SyncedLyrics>(found) || std::holds_alternative<InstrumentalLyrics>(found)) return found;

  LVX_TRY_ASSIGN(const HttpResponse got, call(client, config, "/get",
                                               {{"track_name", query.title},
                                                {"artist_name", query.artist},
                                                {"album_name", query.album},
                                                {"duration", duration_param(query.length)}}));
  // A busy or failing service must not leave the song marked as having no lyrics: those
  // answers are errors, which the cache does not keep. Every other refusal keeps the
  // search's result.
  if (passing_failure(got.status)) return Error("the lyrics service answered " + status_text(got.status));
  if (!got.is_success()) return found;
  // An unreadable answer to a successful get is an error, even when the search has found plain
  // text.
  LVX_TRY_ASSIGN(auto entry, lyrics_api::read_get_answer(got.body));
  std::vector<lyrics_api::Entry> one;
  one.push_back(std::move(entry));
  // The exact entry must pass the length window as well: 230 s against a song of 215.5 s becomes
  // missing.
  SongLyrics exact = pick_entry(std::move(one), length);
  if (std::holds_alternative<MissingLyrics>(exact)) return found;
  return exact;
}

LyricsService::LyricsService(LyricsServiceConfig config, ClientFactory make_client)
    : config_(std::move(config)), make_client_(std::move(make_client)) {
  // Calling an empty std::function throws, so a missing factory is replaced before the first
  // lookup.
  if (!make_client_) make_client_ = [] { return std::make_unique<CurlHttpClient>(); };
}

Result<SongLyrics> LyricsService::fetch_lyrics(const LyricsQuery& query) {
  std::unique_ptr<HttpClient> client = make_client_();
  // The qualified name is needed: inside the class, the member of the same name hides the free
  // function.
  return lvx::fetch_lyrics(*client, config_, query);
}

}  // namespace lvx
