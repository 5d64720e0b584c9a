/*
 * Runs the real client with a simulated player and a fake lyrics service, from a song appearing to
 * its lyrics in the shared cache, then sends a seek and estimates a position.
 */
#include "lyrics/lyrics_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/sim_platform.h"
#include "tests/support/lyrics/fake_lyrics_service.h"

namespace lvx {
namespace {

// The whole road of one song: the simulated player, the watcher, the cache and the service.
TEST(RealLyricsClient, FollowsTheSongAndFetchesItsLyrics) {
  testing::FakeLyricsService service;
  ASSERT_TRUE(service.start().ok());
  service.set_search({200, R"([{"duration":215.0,"syncedLyrics":"[00:01.00]one\n[00:02.00]two"}])"});
  SimPlatform sim;
  SimMediaPlayer player;
  player.app_id = "Spotify";
  player.properties = {"Song", "Band", "Album"};
  // The end comes first, in ticks of 100 ns, 10,000 to the millisecond, so this song lasts 215 s.
  player.timeline = {215'000 * 10'000LL, 0, 0};
  sim.media.set_players({player});

  LyricsServiceConfig config;
  config.base_url = service.api_url();
  RealLyricsClient client(sim.platform(), config);
  auto cache = client.make_cache();
  auto watcher = client.start_watcher(cache);
  NowPlaying now;
  // Version 1 is the song change and version 2 the end of its lookup. The wait gives up after 500
  // rounds of 10 ms, about 5 s.
  for (int i = 0; i < 500 && now.version < 2; ++i) {
    std::this_thread::sleep_for(Millis(10));
    now = watcher_snapshot(*watcher);
  }
  ASSERT_EQ(now.version, 2u);
  ASSERT_NE(now.lyrics, nullptr);
  const auto& lines = std::get<SyncedLyrics>(*now.lyrics).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_EQ(cache_lookup(*cache, *now.song), now.lyrics) << "the host's searches share the watcher's cache";
  EXPECT_EQ(service.count("/api/search"), 1u);

  EXPECT_EQ(client.media_session_command(MediaCommand::ChangePosition, 2'000).value(), true);
  // 2'000 ms times 10'000 ticks.
  EXPECT_EQ(sim.media.sent().back().position, 20'000'000);
  // Paused, so the old update time adds nothing.
  EXPECT_EQ(client.estimated_position(Timeline{500, 0, 1'000, false}), 500);
}

}  // namespace
}  // namespace lvx
