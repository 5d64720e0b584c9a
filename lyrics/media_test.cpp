/*
 * Tests the player lookup, song reading, position estimate and transport commands against
 * simulated media sessions. Each test sets up players in the platform's order, or a scripted
 * failure, and then looks at the returned song or at the list of requests the simulation recorded.
 * Times are given in ticks on the simulated side and expected in milliseconds on the client's
 * side. Results that mean "no player" are kept apart from errors throughout.
 */
#include "lyrics/media.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/sim/sim_media_session.h"

namespace lvx {
namespace {

constexpr std::int64_t kMs = 10'000;  // ticks

// The position carries 9'999 ticks beyond 12'345 ms, one short of the next millisecond, so a
// conversion that rounded would give 12'346 and fail.
SimMediaPlayer player(std::string app_id, std::string title = "Song", std::int64_t end = 215'000 * kMs) {
  SimMediaPlayer p;
  p.app_id = std::move(app_id);
  p.properties = {std::move(title), "Band", "Album"};
  p.timeline = {end, 12'345 * kMs + 9'999, 5'000 * kMs};
  p.playing = true;
  return p;
}

// Gets a new manager for each read, so a later set_players or scripted failure is seen by the next
// call.
Result<std::optional<PlayingSong>> read(SimMediaSessions& sim) {
  auto manager = media_session_manager(sim);
  if (!manager.ok()) return std::move(manager).error();
  return read_now_playing(*manager.value());
}

TEST(ReadNowPlaying, FindsTheFirstPlayerSession) {
  struct Case {
    std::vector<SimMediaPlayer> players;
    std::optional<std::string> title;  // none: no song
    const char* why;
  };
  auto other = player("vlc", "Other");
  auto a = player("Spotify", "First");
  auto b = player("com.Spotify.Client", "Second");
  // The third-from-first rule is shown by the row with three players: "vlc" is passed over, then
  // "com.Spotify.Client" wins over the plain "Spotify" behind it.
  const Case cases[] = {
      {{}, std::nullopt, "no session"},
      {{other}, std::nullopt, "only other players"},
      {{player("spotify")}, std::nullopt, "lower case does not match"},
      {{other, b, a}, "Second", "the first match in the platform's order"},
      {{player("Spotify", "", 215'000 * kMs)}, std::nullopt, "empty title"},
      {{player("Spotify", "Song", 9'999)}, std::nullopt, "shorter than 1 ms"},
      {{player("Spotify", "Song", -kMs)}, std::nullopt, "negative length"},
  };
  for (const auto& c : cases) {
    SimMediaSessions sim;
    sim.set_players(c.players);
    auto got = read(sim);
    ASSERT_TRUE(got.ok()) << c.why;
    ASSERT_EQ(got.value().has_value(), c.title.has_value()) << c.why;
    // The song may be read only when one is expected; the check above has already made sure that
    // it is there.
    if (c.title) {
      EXPECT_EQ(got.value()->song.title, *c.title) << c.why;
    }
  }
}

TEST(ReadNowPlaying, ConvertsTicksToMilliseconds) {
  SimMediaSessions sim;
  // 10'000 ticks are exactly 1 ms, the shortest length that still counts as a song.
  auto p = player("Spotify", "Song", 10'000);
  p.playing = false;
  // Only an empty title means that there is no song; an empty artist is passed through.
  p.properties.artist = "";
  sim.set_players({p});
  auto got = read(sim);
  ASSERT_TRUE(got.ok() && got.value().has_value());
  EXPECT_EQ(got.value()->song, (LyricsQuery{"Song", "", "Album", SongLength{0, 1'000'000}})) << "1 ms long";
  EXPECT_EQ(got.value()->timeline, (Timeline{12'345, 5'000, 1, false}));
}

TEST(ReadNowPlaying, PassesPlatformFailuresOn) {
  SimMediaSessions sim;
  sim.fail_sessions("the session list failed");
  EXPECT_EQ(read(sim).error().text(), "the session list failed");
}

TEST(ReadNowPlaying, APlayerThatDoesNotAnswerIsPassedOver) {
  auto hung = player("vlc");
  hung.failure = "cannot read the id";
  SimMediaSessions sim;
  // Two failing sessions stand in front, so the search has to go on after more than one failure.
  sim.set_players({hung, hung, player("Spotify", "Mine")});
  auto got = read(sim);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got.value().has_value());
  EXPECT_EQ(got.value()->song.title, "Mine");
  // Commands use the same search, so they get past the failing sessions too.
  EXPECT_TRUE(media_session_command(sim, MediaCommand::Pause).value());
  EXPECT_EQ(sim.sent().size(), 1u);

  sim.set_players({hung});
  got = read(sim);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_FALSE(got.value().has_value()) << "only a hung other player: no song";
  // False and not an error: the search ended without finding the player.
  EXPECT_EQ(media_session_command(sim, MediaCommand::Pause).value(), false);
}

TEST(EstimatedPosition, AddsTimeOnlyWhilePlaying) {
  ManualClock clock;
  // The table's update times are relative to this reading, so the clock must stand still until the
  // estimates are made.
  const std::int64_t now = filetime_ticks(clock.wall_now()) / kMs;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Timeline timeline;
    std::int64_t expected;
    const char* why;
  };
  // The fourth row gives 1'000 + 60'000 = 61'000, cut to the length of 10'000. In the last row the
  // subtraction overflows and the elapsed time becomes kMax; adding the position overflows again
  // and stays at kMax, which the length allows.
  const Case cases[] = {
      {{1'000, now - 500, 10'000, true}, 1'500, "playing"},
      {{1'000, now - 500, 10'000, false}, 1'000, "paused"},
      {{1'000, now + 500, 10'000, true}, 1'000, "an update in the future adds nothing"},
      {{1'000, now - 60'000, 10'000, true}, 10'000, "long after the end"},
      {{-50, now, 10'000, false}, 0, "a negative position"},
      {{20'000, now, 10'000, false}, 10'000, "paused beyond the length"},
      {{5'000, now, -1, false}, 0, "a negative length counts as 0"},
      {{kMax, std::numeric_limits<std::int64_t>::min(), kMax, true}, kMax, "no overflow"},
  };
  for (const auto& c : cases) EXPECT_EQ(estimated_position(c.timeline, clock), c.expected) << c.why;
}

TEST(MediaSessionCommand, GoesToThePlayerSession) {
  SimMediaSessions sim;
  EXPECT_EQ(media_session_command(sim, MediaCommand::Play).value(), false) << "no session";
  auto declining = player("Spotify");
  declining.declines = true;
  // The declining player stands behind one that accepts. Since only the first match is asked, it
  // has no effect until it is alone further down.
  sim.set_players({player("vlc"), player("Spotify"), declining});
  EXPECT_TRUE(media_session_command(sim, MediaCommand::Pause).value());
  EXPECT_TRUE(media_session_command(sim, MediaCommand::ChangePosition, -5).value());
  // The product with 10'000 would not fit, so the greatest tick value is expected in the list
  // below.
  EXPECT_TRUE(media_session_command(sim, MediaCommand::ChangePosition, std::numeric_limits<std::int64_t>::max()).value());
  EXPECT_TRUE(media_session_command(sim, MediaCommand::ChangePosition, 1'500).value());
  using Sent = SimMediaSessions::Sent;
  // The first Play is missing here because no session existed to take it. The -5 was raised to 0,
  // and 1'500 ms became 15'000'000 ticks.
  EXPECT_EQ(sim.sent(), (std::vector<Sent>{{"Spotify", MediaCommand::Pause, 0},
                                           {"Spotify", MediaCommand::ChangePosition, 0},
                                           {"Spotify", MediaCommand::ChangePosition, std::numeric_limits<std::int64_t>::max()},
                                           {"Spotify", MediaCommand::ChangePosition, 15'000'000}}));
  // Four accepted commands and the Play that found no session, which needed a manager to find that
  // out.
  EXPECT_EQ(sim.managers_made(), 5) << "a manager of its own for every command";

  sim.set_players({declining});
  // A refusal by the player gives the same false as having no player.
  EXPECT_EQ(media_session_command(sim, MediaCommand::SkipNext).value(), false) << "declined";
  // The manager is asked for first, so its failure comes back whatever sessions are set.
  sim.fail_manager("no manager");
  EXPECT_EQ(media_session_command(sim, MediaCommand::Play).error().text(), "no manager");
}

TEST(ComInit, NamesTheFailure) {
  SimMediaSessions sim;
  EXPECT_TRUE(com_init(sim).ok());
  sim.fail_start("the thread runs another apartment");
  // The platform's cause follows the fixed text after a colon.
  EXPECT_EQ(com_init(sim).error().text(), "could not start COM: the thread runs another apartment");
}

}  // namespace
}  // namespace lvx
