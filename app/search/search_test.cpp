/*
 * Checks the search against fake song services and a lyrics source that can be held, told to fail
 * or given lyrics by title, and the guests' worker against a fake set of doors. SearchFixture puts
 * client, lyrics and cache together for a single search, so a test can compare the hits with the
 * calls made and with what the cache kept. The worker tests queue their requests first, close the
 * channel and run the worker on the test's own thread. There time passes only in the callback
 * after an answer, which puts the pauses to the millisecond.
 */
#include "app/search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>

#include "common/log.h"
#include "tests/support/host/host_rig.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

Song song(const std::string& title, std::uint64_t length_ms = 200'000) {
  Song s;
  // Pads the title with zeros on the left to 22 characters, the length of a track id: "Blue" gets
  // eighteen. The minimum keeps the subtraction from wrapping for a longer title, of which the
  // first 22 characters are used.
  s.uri = "spotify:track:" + std::string(22 - std::min<std::size_t>(22, title.size()), '0') + title.substr(0, 22);
  s.title = title;
  s.artist = "Ann Lee, Bo Dee";
  // Differs from the full artist text on purpose, so a test can tell which of the two a lookup was
  // built from.
  s.lead_artist = "Ann Lee";
  s.album = "Album";
  s.length_ms = length_ms;
  return s;
}

std::vector<Song> songs(std::size_t n) {
  std::vector<Song> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(song("Song" + std::to_string(i)));
  return out;
}

// Lyrics by title; a title may fail a number of times first. While held, every lookup
// waits until the test lets it finish, so the test sees how many run at once.
class HeldLyrics final : public LyricsSource {
 public:
  // Each call takes the next number in the order of arrival, records its query and wakes
  // started(). While held it then waits for its number to be released, and only after that chooses
  // a failure, the lyrics set for the title, or Missing.
  Result<SongLyrics> fetch_lyrics(const LyricsQuery& query) override {
    std::unique_lock lock(mutex_);
    queries_.push_back(query);
    const std::size_t index = started_++;
    changed_.notify_all();
    // Numbers start at 0, so release(5) lets 0 to 4 go. The limit of 5 s lets a failing test come
    // to an end and not hang on a lookup nobody releases.
    changed_.wait_for(lock, 5s, [&] { return !held_ || index < released_; });
    // A failure uses up one of the title's count and wins over lyrics set for it, so fail(title,
    // 1) spoils the first ask and leaves the second to succeed.
    if (auto failing = failures_.find(query.title); failing != failures_.end() && failing->second > 0) {
      --failing->second;
      return Error("the lyrics service is unreachable");
    }
    if (auto kind = kinds_.find(query.title); kind != kinds_.end()) return kind->second;
    return SongLyrics(MissingLyrics{});
  }

  // To be called before the search starts, as lookups that have already passed the wait are not
  // stopped.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Lets the first n lookups finish.
  void release(std::size_t n) {
    // n is a total since the start and not an addition: the test of twelve songs passes 5, 10 and
    // then 12.
    std::lock_guard lock(mutex_);
    released_ = n;
    changed_.notify_all();
  }
  // Whether n lookups have started within the time.
  bool started(std::size_t n, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    // Returns as soon as n have started, or false when the time is up. A test can therefore ask
    // for one more than allowed and expect false.
    return changed_.wait_for(lock, within, [&] { return started_ >= n; });
  }
  void set(const std::string& title, SongLyrics lyrics) {
    std::lock_guard lock(mutex_);
    kinds_[title] = std::move(lyrics);
  }
  void fail(const std::string& title, int times) {
    std::lock_guard lock(mutex_);
    failures_[title] = times;
  }
  // Returns a copy made under the lock, since lookup threads may still be adding to the list.
  std::vector<LyricsQuery> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t started_ = 0;
  std::size_t released_ = 0;
  std::vector<LyricsQuery> queries_;
  std::map<std::string, SongLyrics> kinds_;
  std::map<std::string, int> failures_;
};

// One short line is enough, because the search looks only at the kind of lyrics and never at their
// text.
SongLyrics synced() { return SyncedLyrics{{LyricLine{0, std::nullopt, "la", {}}}}; }
SongLyrics plain() { return PlainLyrics{{"la"}}; }

std::vector<std::string> titles(const std::vector<SongHit>& hits) {
  std::vector<std::string> out;
  for (const SongHit& hit : hits) out.push_back(hit.song.title);
  return out;
}

struct SearchFixture : ::testing::Test {
  // The order of these members matters: client takes calls and lyrics takes source as they are
  // built, so both must be declared before them.
  testing::CallLog calls;
  testing::FakeSpotifyClient client{calls};
  std::shared_ptr<HeldLyrics> source = std::make_shared<HeldLyrics>();
  LyricsCache lyrics{source};
  SearchCache cache;
  LogCapture log;

  void SetUp() override {
    // Gives a test that does not care about the songs one hit, and so something to cache.
    answer_open([](std::string_view) { return std::vector<Song>{song("Blue")}; });
  }
  void answer_open(testing::FakeSpotifyClient::Search search) { client.answer_open_search(std::move(search)); }
  Result<std::vector<SongHit>> search(std::string_view words) { return search_songs(cache, client, lyrics, words); }
};

TEST(SearchKey, FoldsCaseAndWhiteSpace) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Blue Sky", "blue sky"},
      {"  BLUE   sky  ", "blue sky"},
      {"blue\tsky\n", "blue sky"},
      {"blue\u00a0\u3000sky", "blue sky"},  // no-break and ideographic spaces
      {"ÉTÉ Indien", "été indien"},
      {"", ""},
  };
  for (const auto& [words, key] : cases) EXPECT_EQ(search_key(words), key) << words;
}

TEST_F(SearchFixture, WordsThatDifferInCaseAndBlanksShareOneSearch) {
  ASSERT_TRUE(search("Blue  Sky").ok());
  ASSERT_TRUE(search("  blue SKY ").ok());
  // The service is handed the folded key and not the words as typed; the second search is answered
  // from the cache.
  EXPECT_EQ(calls.matching("open_search"), std::vector<std::string>{"open_search blue sky"});
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(SearchFixture, ASingleCharacterFindsNothingAndAsksNobody) {
  // "  A  " folds to one character and "é" is one character in two bytes, so a count of bytes or
  // of the raw words would let them through.
  for (const char* words : {"", "a", "  A  ", "é"}) {
    const auto found = search(words);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found.value().empty()) << words;
  }
  EXPECT_EQ(calls.count("open_search"), 0u);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(search("ab").value().size(), 1u);
}

TEST_F(SearchFixture, OnlyTheFirstTwoHundredCharactersAreSearched) {
  const std::string words = "é" + std::string(250, 'x');
  ASSERT_TRUE(search(words).ok());
  // The words have 251 characters and the key keeps 200: the "é" and 199 times x. That is 201
  // bytes, so a cut by bytes would keep one x fewer and show here.
  const std::string key = "é" + std::string(199, 'x');
  EXPECT_EQ(calls.matching("open_search"), std::vector<std::string>{"open_search " + key});
  EXPECT_TRUE(cache.find(key));
  // Another tail after the same 200 characters is the same search.
  ASSERT_TRUE(search("É" + std::string(300, 'X')).ok());
  EXPECT_EQ(calls.count("open_search"), 1u);
}

// Its searches fail, so a link that gives a song here can have got it only from oembed_song.
class LinkClient final : public SpotifyClient {
 public:
  bool is_signed_in() const override { return false; }
  bool is_signing_in() const override { return false; }
  void cancel_sign_in() override {}
  Result<void> web_play(std::string_view) override { return {}; }
  Result<void> web_pause() override { return {}; }
  Result<void> web_seek(std::uint64_t) override { return {}; }
  Result<std::vector<Song>> web_search(std::string_view) override { return Error("no search here"); }
  Result<std::vector<Playlist>> web_playlists() override { return Error("no playlists here"); }
  Result<PlaylistPage> web_playlist_tracks(std::string_view, std::uint64_t) override { return Error("none"); }
  Result<std::vector<Song>> open_search(std::string_view) override { return Error("no search here"); }
  Result<Song> oembed_song(std::string_view id) override {
    // One id fails, to show that the error of a link reaches the caller with its code intact.
    if (id == "0000000000000000000bad") return spotify_error(SpotifyError::of(SpotifyError::Code::Unreachable));
    Song s;
    s.uri = "spotify:track:" + std::string(id);
    s.title = "Linked";
    s.artist = "From Spotify";
    return s;
  }
};

TEST_F(SearchFixture, ATrackLinkGivesItsSongWithoutSearchOrCache) {
  LinkClient links;
  // The blanks around the link are part of the test: pasted text often has them, and it must still
  // be taken for a link and not for words to search.
  const auto found = search_songs(cache, links, lyrics, " https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC ");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0].song.uri, "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  // The state says that the lyrics are still to be looked up. The search itself asks nobody, as
  // the empty list of queries below confirms.
  EXPECT_EQ(found.value()[0].lyrics, LyricsState::Looking);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(source->queries().empty());

  const auto failed = search_songs(cache, links, lyrics, "spotify:track:0000000000000000000bad");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(spotify_error_of(failed.error()).code, SpotifyError::Code::Unreachable);
}

TEST_F(SearchFixture, TwelveSongsAreLookedUpFiveAtATime) {
  answer_open([](std::string_view) { return songs(12); });
  source->hold();
  // The search blocks while its lookups are held, so it needs a thread of its own while the test
  // releases them group by group.
  auto searching = std::async(std::launch::async, [&] { return search("many songs"); });
  std::size_t done = 0;
  for (std::size_t group : {5u, 5u, 2u}) {
    // If this fails, the test returns early and the future's destructor waits for the search; the
    // 5 s limit in the source lets that end.
    ASSERT_TRUE(source->started(done + group, 5s)) << "after " << done;
    // Nothing more starts while this group runs. (A correct search never fails here; one
    // that starts too many is caught once the extra lookup begins.)
    EXPECT_FALSE(source->started(done + group + 1, 50ms)) << "after " << done;
    done += group;
    source->release(done);
  }
  const auto found = searching.get();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value().size(), 12u);
  EXPECT_EQ(source->queries().size(), 12u);
}

TEST_F(SearchFixture, ALookupIsBuiltFromTheLeadArtistAndTheLength) {
  answer_open([](std::string_view) { return std::vector<Song>{song("Blue", 200'250)}; });
  ASSERT_TRUE(search("blue").ok());
  ASSERT_EQ(source->queries().size(), 1u);
  const LyricsQuery q = source->queries()[0];
  EXPECT_EQ(q.artist, "Ann Lee");
  EXPECT_EQ(q.album, "Album");
  // 200'250 ms become 200 whole seconds and 250'000'000 ns, so the fraction is carried over and
  // not rounded away.
  EXPECT_EQ(q.length, (SongLength{200, 250'000'000}));
}

TEST_F(SearchFixture, SyncedSongsComeFirstAndTheOthersKeepTheirOrder) {
  answer_open([](std::string_view) {
    // Services rarely deliver sorted by lyrics, so the kinds are mixed. S1 and S2 move to the
    // front, and P1, M1 and P2 follow as they came: plain lyrics are not ranked above missing
    // ones.
    return std::vector<Song>{song("P1"), song("S1"), song("M1"), song("P2"), song("S2")};
  });
  source->set("P1", plain());
  source->set("P2", plain());
  source->set("S1", synced());
  source->set("S2", synced());
  const auto found = search("mixed");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(titles(found.value()), (std::vector<std::string>{"S1", "S2", "P1", "M1", "P2"}));
  // M1 was given no lyrics, so the source answered Missing for it. That is an answer, unlike
  // Unreachable, and is not asked for a second time.
  EXPECT_EQ(found.value()[3].lyrics, LyricsState::Missing);
}

TEST_F(SearchFixture, ASongStillUnreachableAfterASecondAskKeepsTheResultOutOfTheCache) {
  answer_open([](std::string_view) { return std::vector<Song>{song("Once"), song("Twice")}; });
  source->fail("Once", 1);   // the second ask reaches it
  source->fail("Twice", 3);  // unreachable both times, and once more next search
  auto found = search("flaky");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value()[0].lyrics, LyricsState::Missing);
  EXPECT_EQ(found.value()[1].lyrics, LyricsState::Unreachable);
  EXPECT_EQ(cache.size(), 0u);
  // Two asks for each song: "Once" fails and is then reached, "Twice" fails both times. There is
  // no third ask within one search.
  EXPECT_EQ(source->queries().size(), 4u);

  // "Twice" has one failure left, which the first ask uses up; the second reaches it. With no song
  // unreachable the result may now be cached.
  found = search("flaky");  // asked again; now every song is reached
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(calls.count("open_search"), 2u);
  EXPECT_EQ(found.value()[1].lyrics, LyricsState::Missing);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(SearchFixture, TheFiftyFirstSearchEmptiesTheCache) {
  // Fifty different keys fill the cache to its limit without anything being dropped.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(search("search " + std::to_string(i)).ok());
  EXPECT_EQ(cache.size(), 50u);
  ASSERT_TRUE(search("one more").ok());
  // The search that finds the cache full clears it as a whole and then stores its own result, so
  // 50 entries become one and not 50 again.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.find("one more"));
}

TEST_F(SearchFixture, SignedInTheWebApiIsAskedAndTheOpenSearchStandsIn) {
  client.signed_in = true;
  client.answer_web_search([](std::string_view) { return std::vector<Song>{song("Web")}; });
  EXPECT_EQ(titles(search("web first").value()), std::vector<std::string>{"Web"});
  // While the Web API answers, the open search is not asked as well; it is there for failures and
  // for hosts who are not signed in.
  EXPECT_EQ(calls.count("open_search"), 0u);

  client.answer_web_search(
      [](std::string_view) -> Result<std::vector<Song>> { return spotify_error(SpotifyError::of(SpotifyError::Code::QuotaUsedUp)); });
  EXPECT_EQ(titles(search("fall back").value()), std::vector<std::string>{"Blue"});
  // A result from the open search is cached like any other, so repeating these words does not try
  // the Web API again.
  EXPECT_TRUE(cache.find("fall back"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"searching without Spotify: the Spotify quota is used up"});

  answer_open([](std::string_view) -> Result<std::vector<Song>> {
    return spotify_error(SpotifyError::of(SpotifyError::Code::Unreachable));
  });
  const auto failed = search("both fail");
  ASSERT_FALSE(failed.ok());
  // Both services failed with different codes, which is how the test can tell whose error came
  // back. The guests' worker depends on this one, since a used-up quota starts its pause and an
  // unreachable service does not.
  EXPECT_EQ(spotify_error_of(failed.error()).code, SpotifyError::Code::QuotaUsedUp);  // the Web API's
}

TEST_F(SearchFixture, SignedOutTheOpenSearchsFailureIsReturned) {
  answer_open([](std::string_view) -> Result<std::vector<Song>> { return spotify_error(SpotifyError::wait(30)); });
  const auto failed = search("blue");
  ASSERT_FALSE(failed.ok());
  // The number of seconds has to come through unchanged, because the guests' worker takes the
  // length of its pause from it.
  EXPECT_EQ(spotify_error_of(failed.error()), SpotifyError::wait(30));
  EXPECT_EQ(calls.count("web_search"), 0u);
}

TEST_F(SearchFixture, APlaylistPageKeepsItsOrder) {
  // Seven songs need two groups of lookups, and the synced ones lie one in each. This shows that
  // states from the second group land on the right songs and that synced songs are not moved to
  // the front.
  source->set("Song1", synced());
  source->set("Song6", synced());
  const std::vector<SongHit> hits = playlist_song_hits(lyrics, songs(7));
  EXPECT_EQ(titles(hits), (std::vector<std::string>{"Song0", "Song1", "Song2", "Song3", "Song4", "Song5", "Song6"}));
  EXPECT_EQ(hits[0].lyrics, LyricsState::Missing);
  EXPECT_EQ(hits[1].lyrics, LyricsState::Synced);
  EXPECT_EQ(hits[6].lyrics, LyricsState::Synced);
  EXPECT_EQ(cache.size(), 0u);
}

// ---- The guests' worker ----

struct WorkerFixture : ::testing::Test {
  testing::HostRig rig;
  LogCapture log;

  void SetUp() override { rig.make(); }
  // Only queues the request; nothing is searched until serve() runs the worker.
  void ask(std::uint32_t guest, std::uint64_t ask, std::string words) {
    ASSERT_TRUE(rig.doors->searches.try_send(GuestSearch{guest, ask, std::move(words)}));
  }
  // Serves everything queued, then returns since the channel is closed.
  void serve() {
    // Closing comes first so that the worker's loop ends when the queue is empty; left open, the
    // call below would wait for more requests and never return.
    rig.doors->searches.close();
    guest_search_worker(rig.host);
  }
  std::vector<GuestAnswer> answers() {
    std::vector<GuestAnswer> out;
    for (const auto& a : rig.doors->answers()) out.push_back(a.answer);
    return out;
  }
  static GuestAnswer busy() { return GuestAnswer{GuestProblem::Busy}; }
};

TEST_F(WorkerFixture, FoundSongsAreRememberedAndSentToTheGuest) {
  rig.spotify->answer_open_search([](std::string_view) { return std::vector<Song>{song("Blue"), song("Red")}; });
  ask(3, 41, "Blue");
  ask(4, 42, "x");  // too short: an empty list
  serve();
  // A wish carries the full artist text, not the lead artist used for the lyrics. The lyrics are
  // Missing because the test sets none.
  Wish blue{song("Blue").uri, "Blue", "Ann Lee, Bo Dee", 200'000, LyricsState::Missing, false};
  Wish red{song("Red").uri, "Red", "Ann Lee, Bo Dee", 200'000, LyricsState::Missing, false};
  const auto sent = rig.doors->answers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (testing::FakeDoors::Answered{3, 41, GuestAnswer{std::vector<Wish>{blue, red}}}));
  EXPECT_EQ(sent[1], (testing::FakeDoors::Answered{4, 42, GuestAnswer{std::vector<Wish>{}}}));
  // The search that was too short found nothing and so adds nothing to the songs remembered from
  // the first.
  EXPECT_EQ(rig.doors->found(), (std::vector<Wish>{blue, red}));
}

TEST_F(WorkerFixture, AWaitOfNinetySecondsPausesTheGuestsSearchesForSixty) {
  int searches = 0;
  rig.spotify->answer_open_search([&](std::string_view) -> Result<std::vector<Song>> {
    if (++searches == 1) return spotify_error(SpotifyError::wait(90));
    return std::vector<Song>{song("Blue")};
  });
  // The time that passes after each answer.
  std::vector<std::chrono::milliseconds> gaps{0ms, 59'999ms, 1ms, 0ms};
  std::size_t answered = 0;
  rig.doors->on_answer([&](const testing::FakeDoors::Answered&) { rig.sim.clock.advance(gaps.at(answered++)); });
  ask(1, 1, "blue");  // the service asks to wait
  ask(1, 2, "blue");  // at once: busy
  ask(1, 3, "blue");  // 59.999 s later: still busy
  ask(1, 4, "blue");  // 60 s later: searched
  serve();
  const auto got = answers();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], busy());
  EXPECT_EQ(got[1], busy());
  EXPECT_EQ(got[2], busy());
  EXPECT_TRUE(std::holds_alternative<std::vector<Wish>>(got[3].answer));
  // The two requests turned away during the pause did not reach the service, which is the point of
  // pausing.
  EXPECT_EQ(searches, 2);
}

TEST_F(WorkerFixture, AShortWaitAndAUsedUpQuotaPauseAsTheyShould) {
  struct Case {
    SpotifyError failure;
    std::chrono::milliseconds pause;
  };
  // A wait shorter than the limit is kept as it is, 5 s, while a used-up quota gets the full 60 s.
  for (const Case& c : {Case{SpotifyError::wait(5), 5'000ms}, Case{SpotifyError::of(SpotifyError::Code::QuotaUsedUp), 60'000ms}}) {
    // Serving closes the channel for good, so each case needs a rig of its own; this also keeps
    // one case's cached result from answering the other.
    testing::HostRig local;
    local.make();
    bool failed = false;
    local.spotify->answer_open_search([&](std::string_view) -> Result<std::vector<Song>> {
      if (!failed) {
        failed = true;
        return spotify_error(c.failure);
      }
      return std::vector<Song>{};
    });
    // For the wait of 5 s the second request comes after 4'999 ms and is busy, the third after
    // 5'000 ms and is searched.
    std::vector<std::chrono::milliseconds> gaps{c.pause - 1ms, 1ms, 0ms};
    std::size_t answered = 0;
    local.doors->on_answer([&](const testing::FakeDoors::Answered&) { local.sim.clock.advance(gaps.at(answered++)); });
    for (std::uint64_t ask = 1; ask <= 3; ++ask) ASSERT_TRUE(local.doors->searches.try_send(GuestSearch{1, ask, "blue"}));
    local.doors->searches.close();
    guest_search_worker(local.host);
    const auto sent = local.doors->answers();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].answer, busy());
    EXPECT_EQ(sent[1].answer, busy());
    EXPECT_EQ(sent[2].answer, GuestAnswer{std::vector<Wish>{}});
  }
}

TEST_F(WorkerFixture, OtherFailuresAreOfflineForTheGuestAndLogged) {
  rig.spotify->answer_open_search([](std::string_view) -> Result<std::vector<Song>> {
    return spotify_error(SpotifyError::of(SpotifyError::Code::Unreachable));
  });
  ask(2, 7, "blue");
  ask(2, 8, "red");  // no pause after such a failure
  serve();
  // The second answer is Offline and not Busy, so the worker did search again at once.
  EXPECT_EQ(answers(), (std::vector<GuestAnswer>{GuestAnswer{GuestProblem::Offline}, GuestAnswer{GuestProblem::Offline}}));
  // Each failed search writes its own line, so a guest's trouble can be traced on the host's side,
  // where the guest sees only that the search is offline.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].rfind("a guest's search failed: ", 0), 0u);
}

}  // namespace
}  // namespace lvx
