/*
 * Steps WatchLoop by hand on a simulated platform, then runs the real thread to check failed
 * starts and stopping. In the stepped tests the players are set, poll is called, and the snapshot
 * is compared. The version shows how many changes were published, and the list in ScriptedSource
 * shows which lookups got past the real LyricsCache in front of it. Time is simulated there, so
 * long retry waits take no real time.
 */
#include "lyrics/watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>

#include "common/log.h"
#include "platform/sim/sim_platform.h"

namespace lvx {
namespace {

// The 64-bit type is needed: an end at 215'000 ms is 2,150,000,000 ticks, more than a signed
// 32-bit number holds.
constexpr std::int64_t kMs = 10'000;  // ticks

SimMediaPlayer spotify(std::string title, std::int64_t end_ms = 215'000, bool playing = true) {
  SimMediaPlayer p;
  p.app_id = "Spotify";
  p.properties = {std::move(title), "Band", "Album"};
  p.timeline = {end_ms * kMs, 1'000 * kMs, 0};
  p.playing = playing;
  return p;
}

// Answers lookups from a script (success by default), noting when each was asked.
class ScriptedSource final : public LyricsSource {
 public:
  explicit ScriptedSource(Clock& clock) : clock_(clock) {}
  Result<SongLyrics> fetch_lyrics(const LyricsQuery& query) override {
    std::lock_guard lock(mutex_);
    asked_at.push_back(clock_.now());
    asked.push_back(query.title);
    // Each lookup takes one value from the front; once the script is used up, lookups succeed.
    if (!failures.empty()) {
      const bool fail = failures.front();
      failures.pop_front();
      // The outer context, "no lyrics", is the part that the watcher's log line shows.
      if (fail) return Error("the lyrics service answered 503 Service Unavailable").with_context("no lyrics");
    }
    return answer;
  }
  std::vector<MonoTime> asked_at;
  std::vector<std::string> asked;
  std::deque<bool> failures;  // true: the next lookup fails
  SongLyrics answer = SyncedLyrics{{LyricLine{0, std::nullopt, "la", {}}}};

 private:
  Clock& clock_;
  std::mutex mutex_;
};

// The watcher's poll stepped by hand on a manual clock, 200 ms apart like the thread.
class WatchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = sim_.media.manager().value(); }
  void poll() {
    loop_.poll(*manager_);
    // The clock moves after the poll, so the first poll starts at time zero and the next ones at
    // 200 ms, 400 ms and so on.
    sim_.clock.sleep_for(kWatchPoll);
  }
  NowPlaying now() const { return state_.snapshot(); }

  // The order of these members matters: the source and the loop are built with the clock of sim_,
  // the cache with the source, and the loop keeps references to the state and the cache.
  SimPlatform sim_;
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>(sim_.clock);
  LyricsCache cache_{source_};
  WatchState state_;
  WatchLoop loop_{state_, cache_, sim_.clock};
  std::unique_ptr<MediaSessionManager> manager_;
  LogCapture log_;
};

TEST_F(WatchLoopTest, NothingPlayingKeepsTheInitialState) {
  poll();
  auto other = spotify("Song");
  // A session of another player counts as nothing playing, so the version stays at 0.
  other.app_id = "vlc";
  sim_.media.set_players({other});
  poll();
  EXPECT_EQ(now().version, 0u);
  EXPECT_FALSE(now().song || now().timeline || now().lyrics);
  EXPECT_TRUE(source_->asked.empty());
}

TEST_F(WatchLoopTest, ASongChangeThenTheLookupEachAddOne) {
  sim_.media.set_players({spotify("One")});
  poll();
  NowPlaying got = now();
  EXPECT_EQ(got.version, 2u) << "the change, then the lookup's end";
  ASSERT_TRUE(got.song && got.lyrics);
  EXPECT_EQ(got.song->title, "One");
  EXPECT_EQ(got.timeline->position_ms, 1'000);
  EXPECT_FALSE(got.lyrics_failed);

  sim_.media.update_player(0, [](SimMediaPlayer& p) { p.timeline.position = 2'000 * kMs; });
  poll();
  EXPECT_EQ(now().version, 2u) << "only the timeline moved";
  EXPECT_EQ(now().timeline->position_ms, 2'000);
  EXPECT_EQ(now().lyrics, got.lyrics);

  sim_.media.set_players({});
  poll();
  // Losing the song is a change of its own and adds one; there is nothing to look up.
  EXPECT_EQ(now().version, 3u);
  EXPECT_FALSE(now().song || now().timeline || now().lyrics);

  sim_.media.set_players({spotify("One")});
  poll();
  // Cached lyrics arrive in the same step as the song, so the version grows by one instead of two.
  EXPECT_EQ(now().version, 4u) << "the same song again comes from the cache";
  EXPECT_EQ(now().lyrics, got.lyrics);
  EXPECT_EQ(source_->asked.size(), 1u);
}

TEST_F(WatchLoopTest, ALengthOneMillisecondOffIsAnotherSong) {
  sim_.media.set_players({spotify("One", 215'000)});
  poll();
  sim_.media.set_players({spotify("One", 215'001)});
  poll();
  EXPECT_EQ(now().version, 3u) << "a song change; its lyrics come from the cache at once";
  // 215,001 ms are 215 s and 1,000,000 ns. The watcher compares full lengths and sees another
  // song, while the cache finds the entry stored for 215 s.
  EXPECT_EQ(now().song->length, (SongLength{215, 1'000'000}));
  EXPECT_NE(now().lyrics, nullptr);
  EXPECT_EQ(source_->asked.size(), 1u) << "the cache keys whole seconds";
}

TEST_F(WatchLoopTest, AFailedLookupIsRetriedMoreThanFifteenSecondsLater) {
  // The first lookup and its first retry fail; the second retry succeeds.
  source_->failures = {true, true, false};
  sim_.media.set_players({spotify("One")});
  poll();
  EXPECT_EQ(now().version, 2u);
  EXPECT_TRUE(now().lyrics_failed);
  EXPECT_EQ(now().lyrics, nullptr);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"no answer from the lyrics service: no lyrics"});

  // Polls start every 200 ms after the failure; exactly 15 s after it is not enough.
  for (int i = 0; i < 76; ++i) poll();
  ASSERT_EQ(source_->asked_at.size(), 2u);
  // The 75th of these polls starts exactly 15,000 ms after the failure and still holds back; the
  // 76th, at 15,200 ms, asks again.
  EXPECT_EQ(source_->asked_at[1] - source_->asked_at[0], Millis(15'200));
  EXPECT_EQ(now().version, 3u) << "every failure adds one";
  EXPECT_TRUE(now().lyrics_failed);

  // The second failure starts the wait afresh, so it takes another 76 polls.
  for (int i = 0; i < 76; ++i) poll();
  ASSERT_EQ(source_->asked_at.size(), 3u);
  EXPECT_EQ(now().version, 4u);
  EXPECT_FALSE(now().lyrics_failed);
  EXPECT_NE(now().lyrics, nullptr);
  for (int i = 0; i < 100; ++i) poll();
  EXPECT_EQ(source_->asked_at.size(), 3u) << "no retry after a success";
}

TEST_F(WatchLoopTest, ASongChangeAfterAFailureLooksUpAtOnce) {
  source_->failures = {true};
  sim_.media.set_players({spotify("One")});
  poll();
  ASSERT_TRUE(now().lyrics_failed);
  sim_.media.set_players({spotify("Two")});
  poll();
  // Two steps for "One", its change and its failure, and two for "Two", its change and its lyrics.
  EXPECT_EQ(now().version, 4u);
  EXPECT_FALSE(now().lyrics_failed);
  EXPECT_EQ(source_->asked, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(WatchLoopTest, MissingAndInstrumentalAreAnswers) {
  for (SongLyrics answer : {SongLyrics(MissingLyrics{}), SongLyrics(InstrumentalLyrics{})}) {
    source_->answer = answer;
    // The titles must differ, or the second answer would be hidden by the cached first one.
    sim_.media.set_players({spotify(answer.index() == 3 ? "Missing" : "Instrumental")});
    poll();
    ASSERT_NE(now().lyrics, nullptr);
    EXPECT_EQ(*now().lyrics, answer);
    EXPECT_FALSE(now().lyrics_failed);
  }
  // 100 polls cover 20 s, longer than the retry wait, so a repeated lookup would show up in the
  // count.
  for (int i = 0; i < 100; ++i) poll();
  EXPECT_EQ(source_->asked.size(), 2u);
}

TEST_F(WatchLoopTest, APausedSongIsLookedUpToo) {
  sim_.media.set_players({spotify("Paused", 215'000, false)});
  poll();
  EXPECT_NE(now().lyrics, nullptr);
  EXPECT_FALSE(now().timeline->playing);
  sim_.media.update_player(0, [](SimMediaPlayer& p) { p.playing = true; });
  poll();
  EXPECT_EQ(now().version, 2u) << "play and pause are no song change";
}

TEST_F(WatchLoopTest, AFailedReadingCountsAsNoSong) {
  sim_.media.set_players({spotify("One")});
  poll();
  sim_.media.fail_sessions("the session list failed");
  poll();
  // The song, its lyrics and the failed reading each add one.
  EXPECT_EQ(now().version, 3u);
  EXPECT_FALSE(now().song);
  EXPECT_TRUE(log_.lines().empty());
}

// The thread itself, on the simulated platform.
TEST(Watcher, EndsAndLogsWhenTheSessionsCannotBeReached) {
  struct Case {
    bool com;
    const char* expected;
  };
  for (const Case c : {Case{true, "stopped following Spotify: could not start COM: apartment refused"},
                       Case{false, "stopped following Spotify: no session manager"}}) {
    SimPlatform sim;
    // Breaks one of the two steps before the loop: starting COM, or getting the session manager.
    c.com ? sim.media.fail_start("apartment refused") : sim.media.fail_manager("no session manager");
    sim.media.set_players({spotify("One")});
    LogCapture log;
    auto cache = std::make_shared<LyricsCache>(std::make_shared<ScriptedSource>(sim.clock));
    auto watcher = start_watcher(sim.platform(), cache);
    // The thread runs in real time, so the test waits up to about a second for its log line.
    for (int i = 0; i < 500 && log.lines().empty(); ++i) std::this_thread::sleep_for(Millis(2));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.expected});
    // The error comes before the first poll, so the state was never written.
    EXPECT_EQ(watcher_snapshot(*watcher).version, 0u);
  }
}

// Holds the lookup until released, to stop the watcher in the middle of one.
class GateSource final : public LyricsSource {
 public:
  Result<SongLyrics> fetch_lyrics(const LyricsQuery&) override {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    // Waiting releases the mutex, which lets the test read the flags while the lookup is held.
    cv.wait(lock, [&] { return open; });
    finished = true;
    return SongLyrics(MissingLyrics{});
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, open = false, finished = false;
};

TEST(Watcher, StopWaitsForTheRunningLookup) {
  SimPlatform sim;
  sim.media.set_players({spotify("One")});
  auto gate = std::make_shared<GateSource>();
  auto watcher = start_watcher(sim.platform(), std::make_shared<LyricsCache>(gate));
  {
    std::unique_lock lock(gate->mutex);
    // Once the lookup has been entered, the poll has already published the song, so the version
    // below is certain.
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }));
  }
  EXPECT_EQ(watcher_snapshot(*watcher).version, 1u) << "the new song shows before its lookup ends";
  // stop blocks until the thread has ended, so it needs a thread of its own while this one opens
  // the gate.
  std::thread stopper([&] { stop_watcher(*watcher); });
  // Gives the stop call time to begin; finished stays false in any case until the gate opens.
  std::this_thread::sleep_for(Millis(20));
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->finished);
    // Changed under the mutex, so the waiting lookup cannot miss it between its check and its
    // sleep.
    gate->open = true;
  }
  gate->cv.notify_all();
  stopper.join();
  EXPECT_TRUE(gate->finished);
  // The lookup's answer is still published after the stop flag is set, because the flag is read
  // only between polls.
  EXPECT_EQ(watcher_snapshot(*watcher).version, 2u) << "the running poll was finished first";
}

}  // namespace
}  // namespace lvx
