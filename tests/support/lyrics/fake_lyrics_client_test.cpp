/*
 * Checks the fake lyrics client through the calls a host makes: a watcher's snapshot, cached
 * lookups and media commands. Each part scripts the fake first, then compares both the answers and
 * what the fake recorded.
 */
#include "tests/support/lyrics/fake_lyrics_client.h"

#include <gtest/gtest.h>

namespace lvx::testing {
namespace {

// What the party host does with a client, written once against the interface.
std::uint64_t host_reads_version(LyricsClient& client) {
  auto cache = client.make_cache();
  auto watcher = client.start_watcher(cache);
  return watcher_snapshot(*watcher).version;
}

TEST(FakeLyricsClient, StandsInForTheRealOne) {
  ManualClock clock;
  FakeLyricsClient fake(clock);
  NowPlaying now;
  now.version = 7;
  fake.set_now_playing(now);
  EXPECT_EQ(host_reads_version(fake), 7u);
  EXPECT_EQ(fake.watchers_started(), 1);

  fake.on_lookup([](const LyricsQuery&) -> Result<SongLyrics> { return Error("the lyrics service answered 503"); });
  auto cache = fake.make_cache();
  const LyricsQuery song{"Song", "Band", "", SongLength{200, 0}};
  EXPECT_FALSE(cached_lyrics(*cache, song).ok());
  fake.on_lookup([](const LyricsQuery&) -> Result<SongLyrics> { return SongLyrics(InstrumentalLyrics{}); });
  EXPECT_TRUE(cached_lyrics(*cache, song).ok());
  EXPECT_TRUE(cached_lyrics(*cache, song).ok());
  // Three calls make two lookups: the failure is not kept, so the second call asks again, and its
  // success serves the third from the cache.
  EXPECT_EQ(fake.looked_up().size(), 2u);

  fake.answer_commands({Result<bool>(false), Result<bool>(Error("no bus"))});
  EXPECT_EQ(fake.media_session_command(MediaCommand::Pause, 0).value(), false);
  EXPECT_FALSE(fake.media_session_command(MediaCommand::ChangePosition, 5).ok());
  // Both scripted answers are used up by now, so this third request gets the default true.
  EXPECT_TRUE(fake.media_session_command(MediaCommand::Play, 0).value());
  using Sent = FakeLyricsClient::Sent;
  EXPECT_EQ(fake.sent(), (std::vector<Sent>{{MediaCommand::Pause, 0}, {MediaCommand::ChangePosition, 5}, {MediaCommand::Play, 0}}));
}

}  // namespace
}  // namespace lvx::testing
