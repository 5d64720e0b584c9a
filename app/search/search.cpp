/*
 * Turns typed words or a pasted track link into songs that carry the state of their lyrics. A
 * search folds the words into a key, tries the cache, asks a song service, looks up the lyrics in
 * small groups of threads and puts the synced songs first. The guests' worker runs the same search
 * for queued requests and turns its failures into answers or a pause. That pause lives in the
 * worker alone, so it does not hold up the host's searches.
 */
#include "app/search/search.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "common/log.h"
#include "common/text.h"

namespace lvx {
namespace {

// The cases follow the order of the alternatives in SongLyrics, so reordering that variant changes
// the result without a compile error.
LyricsState state_of(const SongLyrics& lyrics) {
  switch (lyrics.index()) {
    case 0: return LyricsState::Synced;
    case 1: return LyricsState::Plain;
    case 2: return LyricsState::Instrumental;
    default: return LyricsState::Missing;
  }
}

// Pairs the two lists by position; states must be at least as long as songs, as the index is not
// checked.
std::vector<SongHit> with_states(const std::vector<Song>& songs, const std::vector<LyricsState>& states) {
  std::vector<SongHit> hits;
  hits.reserve(songs.size());
  for (std::size_t i = 0; i < songs.size(); ++i) hits.push_back(SongHit{songs[i], states[i]});
  return hits;
}

Result<std::vector<Song>> find_songs(SpotifyClient& client, const std::string& key) {
  if (!client.is_signed_in()) return client.open_search(key);
  Result<std::vector<Song>> found = client.web_search(key);
  if (found.ok()) return found;
  log_line("searching without Spotify: " + spotify_error_text(spotify_error_of(found.error())));
  Result<std::vector<Song>> open = client.open_search(key);
  if (open.ok()) return open;
  // The Web API's failure is the one the host needs to see.
  return found;
}

}  // namespace

std::string search_key(std::string_view words) {
  std::string joined;
  for (std::string_view piece : split_white_space(words)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // Lower-casing comes last and works on the joined text, so "  BLUE   sky  " and "blue sky" give
  // one key.
  return to_lower(joined);
}

LyricsState request_lyrics(LyricsCache& lyrics, const Song& song) {
  LyricsQuery query;
  query.title = song.title;
  query.artist = song.lead_artist;
  query.album = song.album;
  query.length = SongLength::from_millis(song.length_ms);
  Result<SharedLyrics> found = cached_lyrics(lyrics, query);
  // A failed lookup and an empty pointer both count as not reached, which is different from
  // Missing, an answer.
  if (!found.ok() || !found.value()) return LyricsState::Unreachable;
  return state_of(*found.value());
}

LyricsState song_lyrics_thread(LyricsCache& lyrics, const Song& song) {
  try {
    const LyricsState first = request_lyrics(lyrics, song);
    if (first != LyricsState::Unreachable) return first;
    return request_lyrics(lyrics, song);
  } catch (const std::exception&) {
    // Nothing may escape a lookup thread.
    return LyricsState::Unreachable;
  }
}

std::vector<LyricsState> lookup_lyrics(LyricsCache& lyrics, const std::vector<Song>& songs) {
  // Sized before any thread starts: each thread writes its own element, so no lock is needed.
  std::vector<LyricsState> states(songs.size(), LyricsState::Unreachable);
  // Twelve songs run as 0 to 4, 5 to 9 and 10 to 11. A group starts once the one before has ended,
  // so one slow lookup holds up the next group.
  for (std::size_t start = 0; start < songs.size(); start += kLyricsLookupsAtOnce) {
    const std::size_t end = std::min(songs.size(), start + kLyricsLookupsAtOnce);
    std::vector<std::thread> group;
    // Keeps the vector from growing while threads in it are running.
    group.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      try {
        // i is captured by value because the loop moves on; the references stay good since the
        // threads are joined before the return.
        group.emplace_back([&lyrics, &songs, &states, i] { states[i] = song_lyrics_thread(lyrics, songs[i]); });
      } catch (const std::system_error&) {
        // No thread to be had: this song is looked up here instead.
        states[i] = song_lyrics_thread(lyrics, songs[i]);
      }
    }
    for (std::thread& thread : group) thread.join();
  }
  return states;
}

std::vector<SongHit> playlist_song_hits(LyricsCache& lyrics, const std::vector<Song>& songs) {
  return with_states(songs, lookup_lyrics(lyrics, songs));
}

Result<std::vector<SongHit>> search_songs(SearchCache& cache, SpotifyClient& client, LyricsCache& lyrics,
                                          std::string_view words) {
  if (const std::optional<std::string> id = parse_track_link(words)) {
    // A pasted link names its song: nothing to search, cache or look up.
    LVX_TRY_ASSIGN(Song song, client.oembed_song(*id));
    return std::vector<SongHit>{SongHit{std::move(song), LyricsState::Looking}};
  }
  std::string key = search_key(words);
  // Counted in code points, so a single "é" is too short although it has two bytes.
  if (code_point_count(key) < kShortestSearchKey) return std::vector<SongHit>{};
  // Cut before the cache is asked, so words that differ only after 200 characters share an entry.
  key = std::string(first_code_points(key, kLongestSearchKey));
  if (std::optional<std::vector<SongHit>> kept = cache.find(key)) return *std::move(kept);

  LVX_TRY_ASSIGN(std::vector<Song> songs, find_songs(client, key));
  std::vector<SongHit> hits = with_states(songs, lookup_lyrics(lyrics, songs));
  // Stable, so the service's order survives within the synced songs and within the others.
  std::stable_partition(hits.begin(), hits.end(), [](const SongHit& hit) { return hit.lyrics == LyricsState::Synced; });
  const bool complete = std::none_of(hits.begin(), hits.end(),
                                     [](const SongHit& hit) { return hit.lyrics == LyricsState::Unreachable; });
  // A result with a song left unreachable is asked again next time.
  if (complete) cache.store(std::move(key), hits);
  return hits;
}

Result<std::vector<SongHit>> search_songs(Host& host, std::string_view words) {
  return search_songs(host.search_cache, *host.spotify_client, *host.lyrics_cache, words);
}

void guest_search_worker(std::shared_ptr<Host> host) {
  GuestSearches& searches = host->doors->guest_searches();
  // Held until the worker returns, so a second worker would wait here and the requests are served
  // by one at a time.
  std::lock_guard receiving(searches.receiver_lock);
  Clock& clock = host->platform.clock;
  MonoTime resume_at = clock.now();
  while (std::optional<GuestSearch> request = searches.receive()) {
    // Busy stands unless a search changes it: during a pause, and for the request whose failure
    // starts one.
    GuestAnswer answer{GuestProblem::Busy};
    if (clock.now() >= resume_at) {
      Result<std::vector<SongHit>> found = search_songs(*host, request->words);
      if (found.ok()) {
        std::vector<Wish> songs;
        songs.reserve(found.value().size());
        for (const SongHit& hit : found.value()) {
          songs.push_back(Wish{hit.song.uri, hit.song.title, hit.song.artist, hit.song.length_ms, hit.lyrics, false});
        }
        // Done before the move below, which leaves songs without its contents.
        host->doors->remember_found_songs(songs);
        answer.answer = std::move(songs);
      } else {
        const SpotifyError failure = spotify_error_of(found.error());
        if (failure.code == SpotifyError::Code::Wait) {
          const auto asked = static_cast<std::uint64_t>(kLongestGuestPause.count());
          // A wait of 5 s is kept and one of 90 s becomes 60 s, counted from the end of the failed
          // search.
          resume_at = clock.now() + std::chrono::seconds(std::min(failure.seconds, asked));
        } else if (failure.code == SpotifyError::Code::QuotaUsedUp) {
          resume_at = clock.now() + kLongestGuestPause;
        } else {
          log_line("a guest's search failed: " + spotify_error_text(failure));
          answer.answer = GuestProblem::Offline;
        }
      }
    }
    host->doors->answer_guest(request->guest, request->ask, answer);
  }
}

}  // namespace lvx
