/*
 * Checks title cutting, rounding and the choice among entries directly, then runs whole lookups
 * over HTTP against a fake service. The direct tests build entries with small helpers and compare
 * the short text that describe makes of a result. FetchLyricsTest starts a fake for each test and
 * points config_ at it; replies are set before a fetch, and the fake's request counts add up over
 * the whole test. The last tests put a LyricsCache on top to see which results are kept and when
 * the service is asked again.
 */
#include "lyrics/service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/lyrics/fake_lyrics_service.h"

namespace lvx {
namespace {

using lyrics_api::Entry;
using testing::FakeLyricsService;
using testing::LyricsReply;

TEST(SearchTitle, CutsBeforeTheFirstSeparatorThatIsNotAtTheStart) {
  // The rows with a leading space show that a separator at the start is skipped while a later one
  // still cuts: " (Intro) Song - Live" loses only " - Live". Hyphens and brackets without a space
  // before them do not cut.
  const std::pair<const char*, const char*> cases[] = {
      {"Song (Live) - 2011 Remaster", "Song"},
      {"Song [Edit]", "Song"},
      {"Song - Remastered (2011)", "Song"},
      {" - Song", "- Song"},
      {" (Intro) Song", "(Intro) Song"},
      {" (Intro) Song - Live", "(Intro) Song"},
      {"Song-Live", "Song-Live"},
      {"Song(Live)", "Song(Live)"},
      {"  Song  ", "Song"},
      {"", ""},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(search_title(title), expected) << title;
}

TEST(DurationParam, RoundsHalvesAwayFromZero) {
  // The second number counts nanoseconds, so 500'000'000 is half a second and 215.5 goes up to
  // 216, while 215.49 goes down to 215.
  EXPECT_EQ(duration_param(SongLength{215, 500'000'000}), "216");
  EXPECT_EQ(duration_param(SongLength{215, 490'000'000}), "215");
  EXPECT_EQ(duration_param(SongLength{215, 400'000'000}), "215");
  EXPECT_EQ(duration_param(SongLength{0, 0}), "0");
}

// An empty optional makes an entry that pick_entry can never take as a candidate.
Entry with_duration(std::optional<double> duration) {
  Entry e;
  e.duration = duration;
  return e;
}
Entry synced(double duration, std::string text) {
  Entry e = with_duration(duration);
  // The time tag makes a line of its own, so even an empty text gives one synced line.
  e.syncedLyrics = "[00:01.00]" + text;
  return e;
}
Entry worded(double duration, std::string text) {
  Entry e = with_duration(duration);
  // One line at 1,000 ms with a single timed word that repeats its text. Of these helpers only
  // this one yields lines with words, which is what the preference in pick_entry looks for.
  e.lyricsfile = "lines:\n  - start_ms: 1000\n    text: " + text + "\n    words:\n      - {text: " + text +
                 ", start_ms: 1000}\n";
  return e;
}
Entry plain(double duration, std::string text) {
  Entry e = with_duration(duration);
  e.plainLyrics = std::move(text);
  return e;
}
Entry instrumental(double duration) {
  Entry e = with_duration(duration);
  e.instrumental = true;
  return e;
}

// The text of the first synced line, "plain:<first line>", "instrumental" or "missing".
std::string describe(const SongLyrics& lyrics) {
  // at(0) throws on an empty list, so a synced or plain result without lines fails the test
  // instead of passing unnoticed.
  if (auto* s = std::get_if<SyncedLyrics>(&lyrics)) return s->lines.at(0).text;
  if (auto* p = std::get_if<PlainLyrics>(&lyrics)) return "plain:" + p->lines.at(0);
  if (std::holds_alternative<InstrumentalLyrics>(lyrics)) return "instrumental";
  return "missing";
}

TEST(PickEntry, ChoiceRules) {
  // With a round length of 200 s, the distance of each entry can be read straight from its
  // duration.
  const double len = 200.0;
  struct Case {
    std::vector<Entry> entries;
    std::string expected;
    const char* why;
  };
  // In the row expecting "second", the differences are 2.0, 1.0 and 2.0 s. The closest has no
  // words and sets the limit at 2.0 s, which still counts, and of the two entries standing there
  // the one listed first wins. In the row with 201.6 the limit is 1.5 s, so the words at 1.6 s
  // come too late.
  const Case cases[] = {
      {{}, "missing", "no entries"},
      {{synced(204.0, "far"), synced(196.5, "far too")}, "missing", "none within 3 s"},
      {{with_duration(std::nullopt)}, "missing", "no duration, no candidate"},
      {{synced(203.0, "edge")}, "edge", "exactly 3.0 s off counts"},
      {{synced(203.0001, "out")}, "missing", "3.0001 s off does not"},
      {{synced(std::nan(""), "nan")}, "missing", "a NaN difference never counts"},
      {{synced(200.5, "lines"), worded(201.2, "words")}, "words", "timed words within best + 1.0 s"},
      {{synced(200.5, "lines"), worded(201.6, "words")}, "lines", "timed words too far behind"},
      {{worded(202.0, "second"), synced(199.0, "first"), worded(198.0, "third")}, "second",
       "equal differences keep the service's order; the first with words wins"},
      {{synced(201.0, "a"), synced(199.0, "b")}, "a", "equal differences, no words: the first"},
      {{synced(202.5, "synced"), instrumental(200.0), plain(200.0, "plain")}, "synced", "synced lines win"},
      {{plain(200.1, "closer"), instrumental(201.0)}, "instrumental", "instrumental beats closer plain text"},
      {{plain(200.0, "   \n "), plain(201.0, "next")}, "plain:next", "blank plain text does not count"},
      {{plain(200.0, " \t ")}, "missing", "and nothing else: missing"},
      {{plain(201.0, "far"), plain(200.5, "near")}, "plain:near", "the closest plain text"},
      {{synced(200.0, ""), plain(200.0, "text")}, "", "an empty synced line is still a line"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(pick_entry(c.entries, len)), c.expected) << c.why;
}

TEST(PickEntry, PlainTextSplitsIntoTrimmedLines) {
  // The carriage returns and outer spaces are trimmed away, the blank line in the middle stays as
  // an empty one, and the final newline adds no fourth line.
  const auto got = pick_entry({plain(100.0, " A \r\n\r\nB\n")}, 100.0);
  EXPECT_EQ(got, SongLyrics(PlainLyrics{{"A", "", "B"}}));
  std::string many;
  // This makes 1,001 lines, one more than the limit.
  for (int i = 0; i < 1001; ++i) many += "line\n";
  EXPECT_EQ(std::get<PlainLyrics>(pick_entry({plain(100.0, many)}, 100.0)).lines.size(), 1000u);
}

// A lookup against the fake service on 127.0.0.1.
class FetchLyricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address is read only after the service has started, and config_ must hold it before any
    // lookup.
    ASSERT_TRUE(service_.start().ok());
    config_.base_url = service_.api_url();
  }
  Result<SongLyrics> fetch(const LyricsQuery& q = kSong) {
    // Each fetch copies config_ as it stands, so a test can change limits up to the moment it
    // calls fetch.
    LyricsService lookup(config_);
    return lookup.fetch_lyrics(q);
  }

  // The title has two separators, the artist needs escaping, and 215.5 s rounds up to 216, so each
  // treatment shows in the request.
  static inline const LyricsQuery kSong{"Song (Live) - 2011", "The Band & Co", "Best Of", SongLength{215, 500'000'000}};
  // Plain text alone does not settle a lookup, so this answer makes it go on to the get call; its
  // 215.0 s is 0.5 s from the song.
  static constexpr const char* kPlainSearch = R"([{"duration":215.0,"plainLyrics":"from search"}])";
  FakeLyricsService service_;
  LyricsServiceConfig config_;
};

TEST_F(FetchLyricsTest, SendsTheExactQueriesAndUserAgent) {
  service_.set_search({200, kPlainSearch});
  ASSERT_TRUE(fetch().ok());
  const auto seen = service_.requests();
  // The size is asserted because the lines below index both requests.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/search?track_name=Song&artist_name=The%20Band%20%26%20Co");
  // Unlike the search, the get call carries the whole title, the album and the rounded duration.
  EXPECT_EQ(seen[1].target,
            "/api/get?track_name=Song%20%28Live%29%20-%202011&artist_name=The%20Band%20%26%20Co"
            "&album_name=Best%20Of&duration=216");
  for (const auto& r : seen) {
    auto ua = r.headers.find("User-Agent");
    ASSERT_NE(ua, r.headers.end());
    EXPECT_EQ(ua->second, "lyrics-client/0.1");
  }
}

TEST_F(FetchLyricsTest, TimedLinesOrInstrumentalFromTheSearchNeedNoGet) {
  for (const char* body : {R"([{"duration":215,"syncedLyrics":"[00:01.00]hi"}])", R"([{"duration":215,"instrumental":true}])"}) {
    service_.set_search({200, body});
    ASSERT_TRUE(fetch().ok()) << body;
  }
  // The count covers both rounds of the loop.
  EXPECT_EQ(service_.count("/api/get"), 0u);
}

TEST_F(FetchLyricsTest, TheGetCallDecidesOnlyWhenItHasSomething) {
  struct Case {
    const char* search;
    LyricsReply get;
    std::string expected;  // "error: ..." for a failed lookup
    const char* why;
  };
  // A search with plain text shows whether its result was kept, and an empty one shows whether
  // missing was returned as an answer. The entry of 230 s is 14.5 s away from the song, far
  // outside the window of 3 s.
  const Case cases[] = {
      {kPlainSearch, {404, "{}"}, "plain:from search", "not found keeps the search result"},
      {"[]", {404, "{}"}, "missing", "not found: missing is an answer"},
      {kPlainSearch, {503, ""}, "error: the lyrics service answered 503 Service Unavailable",
       "a passing failure is an error, not missing"},
      {"[]", {429, ""}, "error: the lyrics service answered 429 Too Many Requests", "slow down is an error"},
      {"[]", {500, ""}, "error: the lyrics service answered 500 Internal Server Error", "so is a server fault"},
      {"[]", {408, ""}, "error: the lyrics service answered 408 Request Timeout", "and a time-out answer"},
      {kPlainSearch, {400, "{}"}, "plain:from search", "a refused get keeps the search result"},
      {kPlainSearch, {403, ""}, "plain:from search", "so does a forbidden one"},
      {kPlainSearch, {410, ""}, "plain:from search", "and a gone one"},
      {"[]", {451, ""}, "missing", "any other 4xx is an answer"},
      {kPlainSearch, {302, ""}, "plain:from search", "as is a redirect that is not followed"},
      {kPlainSearch, {200, R"({"duration":215,"plainLyrics":""})"}, "plain:from search", "a get with nothing usable"},
      {"[]", {200, R"({"duration":215})"}, "missing", "missing twice"},
      {kPlainSearch, {200, R"({"duration":216,"syncedLyrics":"[00:02.00]exact"})"}, "exact", "the get's synced lines"},
      {"[]", {200, R"({"duration":215,"plainLyrics":"exact plain"})"}, "plain:exact plain", "the get's plain text"},
      {"[]", {200, R"({"duration":215,"instrumental":true})"}, "instrumental", "the get's instrumental mark"},
      {"[]", {200, R"({"duration":230,"plainLyrics":"too long"})"}, "missing", "the get's entry is chosen the same way"},
      {kPlainSearch, {200, "[]"}, "error", "a get answer that is not one entry"},
  };
  for (const auto& c : cases) {
    // Both replies are set anew in each round, so no row depends on the one before it.
    service_.set_search({200, c.search});
    service_.set_get(c.get);
    auto got = fetch();
    // A failure is turned into text as well, so one comparison serves for both outcomes.
    const std::string text = got.ok() ? describe(got.value()) : "error: " + got.error().text();
    // The bare word stands for any failure, whatever its message.
    if (c.expected == "error") {
      EXPECT_FALSE(got.ok()) << c.why;
    } else {
      EXPECT_EQ(text, c.expected) << c.why;
    }
  }
}

TEST_F(FetchLyricsTest, SearchFailuresEndTheLookup) {
  struct Case {
    LyricsReply search;
    std::string expected;  // empty: any error
  };
  // Two rows fail by their status. The rows with 200 fail in reading the body: an object in place
  // of a list, a duration given as a string, and a second value after the list.
  const Case cases[] = {
      {{502, "bad gateway"}, "the lyrics service answered 502 Bad Gateway"},
      {{299, "[]"}, ""},
      {{599, ""}, "the lyrics service answered 599 <unknown status code>"},
      {{200, R"({"duration":215})"}, ""},
      {{200, R"([{"duration":"215"}])"}, ""},
      {{200, "[] []"}, ""},
  };
  for (const auto& c : cases) {
    service_.set_search(c.search);
    auto got = fetch();
    // An empty list with status 299 is a valid search answer, so this row leads on to the get call
    // and skips the error checks below.
    if (c.search.status == 299) {
      EXPECT_TRUE(got.ok()) << "every 2xx is a success";
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.search.body;
    // Failures in reading are only required to be errors; their wording is left open.
    if (!c.expected.empty()) {
      EXPECT_EQ(got.error().text(), c.expected);
    }
  }
  EXPECT_EQ(service_.count("/api/get"), 1u) << "only the 299 answer went on to the get call";
}

TEST_F(FetchLyricsTest, TimeOutsAreErrors) {
  EXPECT_EQ(LyricsServiceConfig{}.timeout, Millis(6'000));
  // The short limit keeps the test quick; the replies whose third value is true are expected to
  // outlast it.
  config_.timeout = Millis(300);
  service_.set_search({200, "", true});
  auto got = fetch();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(http_failure_kind(got.error()), HttpFailureKind::Timeout);

  // Now the search succeeds with plain text and only the get call times out. A failed request
  // returns its error at once, before the search's result could be used.
  service_.set_search({200, kPlainSearch});
  service_.set_get({200, "", true});
  got = fetch();
  ASSERT_FALSE(got.ok()) << "the search result is given up";
  EXPECT_EQ(http_failure_kind(got.error()), HttpFailureKind::Timeout);
}

TEST_F(FetchLyricsTest, OversizedAnswersAreRefused) {
  config_.max_body_bytes = 1024;
  // The body is a valid empty list padded to 2,050 bytes, so nothing but the limit of 1,024 can
  // make it fail.
  service_.set_search({200, "[" + std::string(2048, ' ') + "]"});
  auto got = fetch();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(http_failure_kind(got.error()), HttpFailureKind::TooLarge);
}

TEST_F(FetchLyricsTest, TheCacheOverTheServiceKeepsAnswersNotFailures) {
  // The service copies config_ here, so later changes to it would not reach this cache.
  LyricsCache cache(std::make_shared<LyricsService>(config_));
  service_.set_search({200, kPlainSearch});
  service_.set_get({503, ""});
  EXPECT_FALSE(cached_lyrics(cache, kSong).ok());
  EXPECT_EQ(cache.size(), 0u) << "a passing failure leaves no mark";
  // A 403 is no passing failure, so the same song now yields the plain text of the search. The
  // failed first round stored nothing, hence a second search; the third call adds none.
  service_.set_get({403, ""});
  const auto found = cached_lyrics(cache, kSong);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(describe(**found), "plain:from search");
  ASSERT_TRUE(cached_lyrics(cache, kSong).ok());
  EXPECT_EQ(service_.count("/api/search"), 2u) << "the second answer came from the cache";
}

TEST_F(FetchLyricsTest, TheCacheEmptiesAtThreeHundredEntries) {
  LyricsCache cache(std::make_shared<LyricsService>(config_));
  // Synced lines at the song's exact length end each lookup after the search, so one miss costs
  // one search call.
  service_.set_search({200, R"([{"duration":215.5,"syncedLyrics":"[00:01.00]la"}])"});
  for (std::size_t i = 0; i < kLyricsCacheLimit; ++i) {
    LyricsQuery q = kSong;
    // A different title for each round gives each song its own cache entry.
    q.title = "Song " + std::to_string(i);
    ASSERT_TRUE(cached_lyrics(cache, q).ok());
  }
  EXPECT_EQ(cache.size(), 300u);
  LyricsQuery q = kSong;
  q.title = "One more";
  ASSERT_TRUE(cached_lyrics(cache, q).ok());
  // The song that finds the cache full empties it and is then stored alone.
  EXPECT_EQ(cache.size(), 1u);
  q.title = "Song 0";
  ASSERT_TRUE(cached_lyrics(cache, q).ok());
  // 300 songs, "One more" and the repeated "Song 0" make 302 searches.
  EXPECT_EQ(service_.count("/api/search"), 302u) << "the emptied entries are fetched again";
}

TEST_F(FetchLyricsTest, RacingMissesBothAskTheService) {
  LyricsCache cache(std::make_shared<LyricsService>(config_));
  // Each search waits until both have arrived, so both callers have missed the cache.
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  // Two requests are in this handler at the same time, so the counter is changed only under the
  // mutex.
  service_.on_search([&](const httplib::Request&) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    // The time limit keeps the test from hanging when a second search never comes.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
    return LyricsReply{200, R"([{"duration":215.5,"syncedLyrics":"[00:01.00]la"}])"};
  });
  // The start values only fill the variables until the threads assign them. Each thread writes its
  // own one, and both are joined before the results are read.
  Result<SharedLyrics> a = Error("unset"), b = Error("unset");
  std::thread ta([&] { a = cached_lyrics(cache, kSong); });
  std::thread tb([&] { b = cached_lyrics(cache, kSong); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(arrived, 2);
  // Both callers store under the same key, so one entry remains.
  EXPECT_EQ(cache.size(), 1u);
  // The first check compares the lyrics themselves, the second the pointers to them.
  EXPECT_EQ(*a.value(), *b.value());
  EXPECT_NE(a.value(), b.value()) << "each caller has its own result";
}

}  // namespace
}  // namespace lvx
