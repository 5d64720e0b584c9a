// The lyrics client over the real MPRIS backend, on the private session bus of the test run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>
#include <thread>

#include "lyrics/media.h"
#include "lyrics/watcher.h"
#include "platform/linux/mpris_media_session.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/lyrics/fake_mpris_player.h"

namespace lvx {
namespace {

// Answers each query with MissingLyrics, which gives the watcher a definite result to publish
// without a lyrics service.
class NoLyrics final : public LyricsSource {
 public:
  Result<SongLyrics> fetch_lyrics(const LyricsQuery&) override { return SongLyrics(MissingLyrics{}); }
};

// Asks for a new manager on each call, so every poll repeats the whole path from finding the
// sessions to reading the song.
Result<std::optional<PlayingSong>> read(MediaSessions& media) {
  LVX_TRY_ASSIGN(auto manager, media_session_manager(media));
  return read_now_playing(*manager);
}

TEST(MprisIntegration, ReadsThePlayerAndSendsItRequests) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  testing::FakeMprisPlayer other("vlc", "VLC media player");
  testing::FakeMprisPlayer player("spotify", "Spotify");
  ASSERT_TRUE(player.running() && other.running());

  ManualClock clock;
  MprisMediaSessions media(clock);
  ASSERT_TRUE(com_init(media).ok());
  auto got = read(media);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got.value().has_value());
  // The length is seconds plus nanoseconds: 215 s and 250'000'000 ns are the 215'250 ms expected
  // in the timeline below.
  EXPECT_EQ(got.value()->song, (LyricsQuery{"Song Title", "First Artist, Second", "Album Name", SongLength{215, 250'000'000}}));
  // File time ticks are 100 ns long, so 10'000 of them make one millisecond.
  const std::int64_t now_ms = filetime_ticks(clock.wall_now()) / 10'000;
  EXPECT_EQ(got.value()->timeline, (Timeline{12'500, now_ms, 215'250, false}));

  EXPECT_EQ(media_session_command(media, MediaCommand::Play).value(), true);
  EXPECT_EQ(media_session_command(media, MediaCommand::ChangePosition, 61'000).value(), true);
  // The earlier result is a snapshot, so the effect of the two commands shows only in a new read.
  got = read(media);
  ASSERT_TRUE(got.ok() && got.value().has_value());
  EXPECT_TRUE(got.value()->timeline.playing);
  EXPECT_EQ(got.value()->timeline.position_ms, 61'000);
  // The position is worked out from the snapshot and the clock, without asking the player again:
  // 61'000 + 1'500 = 62'500.
  clock.advance(Millis(1'500));
  EXPECT_EQ(estimated_position(got.value()->timeline, clock), 62'500);

  EXPECT_EQ(media_session_command(media, MediaCommand::Pause).value(), true);
  EXPECT_EQ(media_session_command(media, MediaCommand::SkipNext).value(), true);
  got = read(media);
  ASSERT_TRUE(got.ok() && got.value().has_value());
  EXPECT_FALSE(got.value()->timeline.playing);
  EXPECT_EQ(got.value()->song.title, "Next Song");
}

TEST(MprisIntegration, FrozenPlayersBesideTheRealOneDoNotHideIt) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  std::vector<std::unique_ptr<testing::FakeMprisPlayer>> frozen;
  // The suffixes sort on both sides of "spotify" (aaa and mmm before, vlc.instance42 and zzz
  // after), so an alphabetical listing has hung players ahead of the working one and behind it.
  for (const char* suffix : {"aaa", "zzz", "vlc.instance42", "mmm"}) {
    frozen.push_back(std::make_unique<testing::FakeMprisPlayer>(suffix, std::string("Hung ") + suffix));
    ASSERT_TRUE(frozen.back()->running());
  }
  testing::FakeMprisPlayer player("spotify", "Spotify");
  ASSERT_TRUE(player.running());
  // Freezing waits until all five players have reported that they run, so the hung ones are there
  // from the first poll.
  for (auto& hung : frozen) hung->freeze();

  ManualClock clock;
  MprisMediaSessions media(clock, Millis(200));
  // Each of the twelve polls must find the song, so one lucky read is not enough.
  for (int poll = 0; poll < 12; ++poll) {
    auto got = read(media);
    ASSERT_TRUE(got.ok()) << "poll " << poll << ": " << got.error().text();
    ASSERT_TRUE(got.value().has_value()) << "poll " << poll;
    EXPECT_EQ(got.value()->song.title, "Song Title");
  }
  EXPECT_EQ(media_session_command(media, MediaCommand::Play).value(), true);
}

TEST(MprisIntegration, TheWatcherFollowsTheRealPlayer) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  testing::FakeMprisPlayer player("spotify", "Spotify");
  ASSERT_TRUE(player.running());
  SimPlatform sim;
  MprisMediaSessions media(system_clock());
  Platform platform = sim.platform();
  // Takes the simulated services except for the clock and the media sessions, which are real
  // because the loop below waits in real time.
  Platform real{system_clock(), platform.env, platform.folders, platform.random, platform.secrets,
                platform.launcher, platform.system, media, platform.processes, platform.desktop, platform.com, platform.sound,
                platform.awake};
  auto watcher = start_watcher(real, std::make_shared<LyricsCache>(std::make_shared<NoLyrics>()));
  NowPlaying now;
  // Waits at most 200 × 25 ms, about 5 seconds, and stops early once version 2 appears.
  for (int i = 0; i < 200 && now.version < 2; ++i) {
    std::this_thread::sleep_for(Millis(25));
    now = watcher_snapshot(*watcher);
  }
  ASSERT_EQ(now.version, 2u);
  ASSERT_TRUE(now.song.has_value());
  EXPECT_EQ(now.song->title, "Song Title");
  ASSERT_NE(now.lyrics, nullptr);
  EXPECT_TRUE(std::holds_alternative<MissingLyrics>(*now.lyrics));
}

}  // namespace
}  // namespace lvx
