/*
 * Keeps fetched lyrics in a map under a key made from the query. get tries lookup first, fetches
 * with the lock released, then takes the lock again to store; a failed fetch returns before
 * anything is stored.
 */
#include "lyrics/cache.h"

#include "lyrics/unicode.h"

namespace lvx {

std::string lyrics_cache_key(const LyricsQuery& query) {
  std::string key = lyrics_text::lower(query.title);
  // The line break keeps the fields apart: without it title "ab" with artist "c" would share a key
  // with "a" and "bc".
  key += '\n';
  key += lyrics_text::lower(query.artist);
  key += '\n';
  key += std::to_string(query.length.seconds);
  return key;
}

LyricsCache::LyricsCache(std::shared_ptr<LyricsSource> source) : source_(std::move(source)) {}

SharedLyrics LyricsCache::lookup(const LyricsQuery& query) const {
  const std::string key = lyrics_cache_key(query);
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

Result<SharedLyrics> LyricsCache::get(const LyricsQuery& query) {
  if (auto hit = lookup(query)) return hit;
  auto fetched = source_->fetch_lyrics(query);
  if (!fetched.ok()) return std::move(fetched).error();
  SharedLyrics value = std::make_shared<const SongLyrics>(std::move(fetched).value());
  const std::string key = lyrics_cache_key(query);
  // Values released by the clear or the replacement are freed after the lock is let go.
  std::unordered_map<std::string, SharedLyrics> dropped;
  {
    std::lock_guard lock(mutex_);
    // With 300 entries stored, the next insert leaves just the new one.
    if (map_.size() >= kLyricsCacheLimit) dropped.swap(map_);
    map_[key] = value;
  }
  return value;
}

std::size_t LyricsCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace lvx
