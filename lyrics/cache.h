#pragma once
// The lyrics cache: every lookup that succeeded, so a song is asked for at most once per run.
// Failures are never kept. Any thread may use it; its lock is held only for map work,
// never during a fetch, so several callers may fetch at once (the last store wins).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "lyrics/lyrics.h"

namespace lvx {

// Where lyrics come from on a cache miss: the lyrics web service, or a fake in tests.
class LyricsSource {
 public:
  virtual ~LyricsSource() = default;
  // Blocks while it fetches; may be called from several threads at once.
  virtual Result<SongLyrics> fetch_lyrics(const LyricsQuery& query) = 0;
};

// Before an insert, a map this full is emptied completely.
inline constexpr std::size_t kLyricsCacheLimit = 300;

// "title\nartist\nseconds", title and artist in full Unicode lower case.
std::string lyrics_cache_key(const LyricsQuery& query);

class LyricsCache {
 public:
  explicit LyricsCache(std::shared_ptr<LyricsSource> source);
  LyricsCache(const LyricsCache&) = delete;
  LyricsCache& operator=(const LyricsCache&) = delete;

  // The stored lyrics, or null. Never fetches.
  SharedLyrics lookup(const LyricsQuery& query) const;
  // The stored lyrics, or the fetched ones (then stored), or the fetch's error.
  Result<SharedLyrics> get(const LyricsQuery& query);

  std::size_t size() const;

 private:
  std::shared_ptr<LyricsSource> source_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SharedLyrics> map_;
};

inline SharedLyrics cache_lookup(const LyricsCache& cache, const LyricsQuery& query) { return cache.lookup(query); }
inline Result<SharedLyrics> cached_lyrics(LyricsCache& cache, const LyricsQuery& query) { return cache.get(query); }

}  // namespace lvx
