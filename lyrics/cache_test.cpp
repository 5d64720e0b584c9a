/*
 * Tests the lyrics cache against scripted sources that take the place of the web service. One
 * source answers at once and counts its calls, so a test can tell a hit from a fetch; the other
 * blocks until two callers have arrived, which forces a race. Hits are compared as SharedLyrics
 * pointers, so equality there means the same stored object and not merely equal text.
 */
#include "lyrics/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace lvx {
namespace {

// The length is split by from_millis, so 215'900 becomes 215 seconds and 900,000,000 nanoseconds,
// and the fraction still reaches the cache.
LyricsQuery song(std::string title, std::string artist, std::uint64_t ms, std::string album = "") {
  return LyricsQuery{std::move(title), std::move(artist), std::move(album), SongLength::from_millis(ms)};
}

// Answers every fetch with plain lyrics naming the title (or a scripted failure), counting calls.
class CountingSource final : public LyricsSource {
 public:
  Result<SongLyrics> fetch_lyrics(const LyricsQuery& query) override {
    // Counted before the failure check, so a failed fetch counts as a call too.
    calls.fetch_add(1);
    if (fail.load()) return Error("the lyrics service answered 503 Service Unavailable");
    // The album is in the text so that a test can see which query filled an entry.
    return SongLyrics(PlainLyrics{{query.title + "/" + query.album}});
  }
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
};

TEST(LyricsCacheKey, LowerCaseTitleArtistAndWholeSeconds) {
  // The fraction is cut off, not rounded: 215.9 s gives 215.
  EXPECT_EQ(lyrics_cache_key(song("Hello", "ADELE", 215'900)), "hello\nadele\n215");
  EXPECT_EQ(lyrics_cache_key(song("ÇA VA", "ΟΔΥΣΣΕΥΣ", 0)), "ça va\nοδυσσευς\n0") << "full lower case, final sigma";
  // The dotted capital becomes an i followed by a combining dot. The empty artist keeps its line
  // feed, so two stand in a row.
  EXPECT_EQ(lyrics_cache_key(song("İstanbul", "", 59'999)), "i̇stanbul\n\n59") << "root locale, not Turkish";
}

TEST(LyricsCache, SharesEntriesByKeyAndFetchesOnlyOnMiss) {
  auto source = std::make_shared<CountingSource>();
  LyricsCache cache(source);
  EXPECT_EQ(cache_lookup(cache, song("Song", "Band", 215'200)), nullptr) << "a lookup never fetches";
  EXPECT_EQ(source->calls, 0);

  auto first = cached_lyrics(cache, song("Song", "Band", 215'200, "First album"));
  ASSERT_TRUE(first.ok());
  const SharedLyrics same[] = {
      cached_lyrics(cache, song("SONG", "band", 215'900, "Other album")).value(),
      cache_lookup(cache, song("song", "BAND", 215'000)),
  };
  for (const auto& hit : same) EXPECT_EQ(hit, first.value()) << "case, album and fractions do not count";
  // The text still names the album of the query that fetched it, even though a later query asked
  // with another one.
  EXPECT_EQ(std::get<PlainLyrics>(*first.value()).lines[0], "Song/First album");
  EXPECT_EQ(source->calls, 1);

  ASSERT_TRUE(cached_lyrics(cache, song("Song", "Band", 216'000)).ok());
  EXPECT_EQ(source->calls, 2) << "215.9 s and 216.0 s differ";
}

TEST(LyricsCache, FailuresAreNotKept) {
  auto source = std::make_shared<CountingSource>();
  LyricsCache cache(source);
  source->fail = true;
  auto got = cached_lyrics(cache, song("Song", "Band", 1000));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "the lyrics service answered 503 Service Unavailable");
  EXPECT_EQ(cache.size(), 0u);
  source->fail = false;
  EXPECT_TRUE(cached_lyrics(cache, song("Song", "Band", 1000)).ok());
  // One call failed and one was the retry; a remembered failure would have left the count at 1.
  EXPECT_EQ(source->calls, 2);
}

TEST(LyricsCache, EmptiesItselfWhenFull) {
  // Starting one below the limit, the new entry just fits and the size reaches the limit. Starting
  // at the limit, the same insertion clears the cache first and leaves 1.
  for (const std::size_t before : {kLyricsCacheLimit - 1, kLyricsCacheLimit}) {
    auto source = std::make_shared<CountingSource>();
    LyricsCache cache(source);
    for (std::size_t i = 0; i < before; ++i) ASSERT_TRUE(cached_lyrics(cache, song(std::to_string(i), "a", 1000)).ok());
    ASSERT_EQ(cache.size(), before);
    // Taken before the insertion that may drop the entry, so this pointer is what keeps the lyrics
    // alive.
    const SharedLyrics kept = cache_lookup(cache, song("0", "a", 1000));
    ASSERT_TRUE(cached_lyrics(cache, song("new", "a", 1000)).ok());
    EXPECT_EQ(cache.size(), before == kLyricsCacheLimit ? 1u : kLyricsCacheLimit) << before;
    EXPECT_EQ(std::get<PlainLyrics>(*kept).lines[0], "0/") << "a share outlives the emptying";
  }
}

// Holds every fetch until two are waiting, so both callers miss.
class MeetingSource final : public LyricsSource {
 public:
  Result<SongLyrics> fetch_lyrics(const LyricsQuery&) override {
    std::unique_lock lock(mutex_);
    const int me = ++arrived_;
    cv_.notify_all();
    // The count never falls, so both callers get through once the second arrives. A cache that
    // held a lock during the fetch, or made the second caller wait for the first, would hang here.
    cv_.wait(lock, [&] { return arrived_ >= 2; });
    return SongLyrics(PlainLyrics{{"fetch " + std::to_string(me)}});
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

TEST(LyricsCache, RacingMissesBothFetchAndOneEntryStays) {
  LyricsCache cache(std::make_shared<MeetingSource>());
  Result<SharedLyrics> a = Error("unset"), b = Error("unset");
  // Each thread writes only its own result, and the joins come before the reads, so the results
  // need no lock.
  std::thread ta([&] { a = cached_lyrics(cache, song("Song", "Band", 1000)); });
  std::thread tb([&] { b = cached_lyrics(cache, song("Song", "Band", 1000)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a.value(), b.value()) << "each caller gets its own result";
  EXPECT_EQ(cache.size(), 1u);
  const SharedLyrics stored = cache_lookup(cache, song("Song", "Band", 1000));
  // Which of the two results stays depends on timing, so either is accepted.
  EXPECT_TRUE(stored == a.value() || stored == b.value());
}

}  // namespace
}  // namespace lvx
