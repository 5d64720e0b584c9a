#pragma once
// Song search for the host and the guests: the words are folded into a cache key, repeated
// searches are answered from the host's small cache, the Web API is asked when the host is
// signed in and the open search services otherwise, and every song's lyrics are looked up
// so that songs with timed lyrics come first. The guests' searches are served one at a time
// by their own worker, which backs off when the song service asks it to.
//
// Threads: search_songs runs on command tasks (any number at once) and on the guests'
// worker. The cache is locked only to look up and to store, never while searching, so two
// identical searches may both reach the service. Lyrics lookups run on short-lived threads,
// at most five at a time per search or playlist page.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/host.h"
#include "app/records/replies.h"
#include "lyrics/cache.h"
#include "spotify/api/spotify_api.h"

namespace lvx {

inline constexpr std::size_t kShortestSearchKey = 2;   // characters
inline constexpr std::size_t kLongestSearchKey = 200;  // characters
inline constexpr std::size_t kLyricsLookupsAtOnce = 5;
inline constexpr std::chrono::seconds kLongestGuestPause{60};

// The words split at white space, joined by single blanks and lower-cased.
std::string search_key(std::string_view words);

// The found songs, synced lyrics first; or the failure, whose SpotifyError spotify_error_of
// gives. Words of fewer than two characters find nothing.
Result<std::vector<SongHit>> search_songs(SearchCache& cache, SpotifyClient& client, LyricsCache& lyrics,
                                          std::string_view words);
Result<std::vector<SongHit>> search_songs(Host& host, std::string_view words);

// What the lyrics service has for the song (unreachable when it could not be asked).
LyricsState request_lyrics(LyricsCache& lyrics, const Song& song);
// request_lyrics, asked once more when the first answer is unreachable.
LyricsState song_lyrics_thread(LyricsCache& lyrics, const Song& song);
// The songs' lyrics states in the songs' order, looked up five at a time.
std::vector<LyricsState> lookup_lyrics(LyricsCache& lyrics, const std::vector<Song>& songs);
// A playlist page with its lyrics states, in the page's order; never cached.
std::vector<SongHit> playlist_song_hits(LyricsCache& lyrics, const std::vector<Song>& songs);

// The guests' search worker: serves the guests' searches in their order until the channel
// is closed; answers "busy" while the song service asked it to wait.
void guest_search_worker(std::shared_ptr<Host> host);

}  // namespace lvx
