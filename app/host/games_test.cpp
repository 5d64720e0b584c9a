/*
 * Runs the wheel and gap functions on a host built by the test rig, with a simulated clock,
 * player, doors and soundboard that the checks read back. Time moves only by hand, so an age such
 * as 1,500 ms can be compared exactly. The tests also call wheel_away and gap_hush_changed, which
 * work on the same host fields as the functions under test.
 */
#include "app/host/games.h"

#include <gtest/gtest.h>

#include "app/host/party.h"
#include "app/host/view.h"
#include "common/log.h"
#include "tests/support/host/host_rig.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

using testing::HostRig;
using testing::query;

std::vector<std::string> slices(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("slice " + std::to_string(i));
  return out;
}

struct GamesFixture : ::testing::Test {
  HostRig rig;
  Host* host = nullptr;
  LogCapture log;

  void SetUp() override { host = rig.make().get(); }
  std::size_t jingles() { return rig.sound.board()->played.size(); }
  // Writes a fresh entry straight into the show as called, so a test needs no real call first. The
  // returned copy lets it recognise the singer by id later.
  Entry call_singer(std::string_view singer) {
    Wish song;
    song.uri = "spotify:track:1111111111111111111111";
    song.title = "Blue Sky";
    const Entry entry = host->line_state->new_line_entry(singer, song);
    host->line_state->locked([&](LineData& d) { d.show = ShowCalled{entry, std::nullopt}; });
    return entry;
  }
};

TEST_F(GamesFixture, AWheelNeedsTwoToTwelveSlicesAndAWinnerAmongThem) {
  struct Case {
    std::size_t slices;
    std::uint64_t winner;
    bool taken;
  };
  // Winners count from 0: with 12 slices, 11 is the last one and fits, while winner 3 of 3 slices
  // lies one past the end.
  for (const Case c : {Case{2, 1, true}, Case{12, 11, true}, Case{1, 0, false}, Case{13, 0, false},
                       Case{3, 3, false}, Case{0, 0, false}}) {
    // A known wheel is stored before each case, so a refused one can be seen to leave it alone.
    // The two views can be compared whole, age included, because the clock stands still between
    // them.
    ASSERT_TRUE(set_wheel(*host, {"kept", "wheel"}, 0));
    const std::optional<Wheel> before = wheel_view(*host);
    EXPECT_EQ(set_wheel(*host, slices(c.slices), c.winner), c.taken) << c.slices << " slices, winner " << c.winner;
    if (!c.taken) {
      EXPECT_EQ(wheel_view(*host), before);
    }
  }
}

TEST_F(GamesFixture, EverySpinHasANewIdAndReplacesTheWheelShown) {
  ASSERT_TRUE(set_wheel(*host, {"a", "b"}, 0));
  EXPECT_EQ(wheel_view(*host)->id, 1u);
  rig.sim.clock.advance(1'500ms);
  EXPECT_EQ(wheel_view(*host)->spunMs, 1'500u);

  ASSERT_TRUE(set_wheel(*host, {"c", "d", "e"}, 2));
  // The age counts from the second spin, so the view shows 250 ms and not 1,750.
  rig.sim.clock.advance(250ms);
  EXPECT_EQ(wheel_view(*host), (Wheel{2, {"c", "d", "e"}, 2, 250}));

  wheel_away(*host);
  EXPECT_EQ(wheel_view(*host), std::nullopt);
  ASSERT_TRUE(set_wheel(*host, {"a", "b"}, 1));
  EXPECT_EQ(wheel_view(*host)->id, 3u);  // ids keep counting from the start of the program
}

TEST_F(GamesFixture, TheWheelDoesNotSpinOverAPlayingSong) {
  rig.player.play(query("Elsewhere", "Someone", 240'000), 1'000, true);
  EXPECT_FALSE(wheel_spin(*host, {"a", "b"}, 0));
  EXPECT_EQ(wheel_view(*host), std::nullopt);
  EXPECT_EQ(jingles(), 0u);

  // The same song, but paused: only a playing one stands in the way.
  rig.player.play(query("Elsewhere", "Someone", 240'000), 1'000, false);
  EXPECT_TRUE(wheel_spin(*host, {"a", "b"}, 0));
}

TEST_F(GamesFixture, TheWheelDoesNotSpinWhileTheShowIsBusy) {
  const Entry entry = call_singer("Anna");
  host->line_state->locked([&](LineData& d) { d.show = ShowStarting{entry, std::nullopt, rig.sim.clock.now()}; });
  EXPECT_FALSE(wheel_spin(*host, {"a", "b"}, 0));
  EXPECT_EQ(jingles(), 0u);
}

TEST_F(GamesFixture, ASpinSendsTheCalledSingerBackAndPlaysTheDrumRoll) {
  Wish song;
  song.uri = "spotify:track:2222222222222222222222";
  // Bo is in the line first, so finding Anna at the front proves that she went back to the head
  // and not to the end.
  ASSERT_TRUE(host->line_state->line_add("Bo", std::nullopt, song));
  const Entry called = call_singer("Anna");
  EXPECT_TRUE(wheel_spin(*host, {"a", "b"}, 1));
  // Show and line are read in one locked call, so they belong to the same moment. The pair holds a
  // copy of the line, which stays valid after the lock is gone.
  const auto [idle, line] = host->line_state->locked(
      [](LineData& d) { return std::pair{std::holds_alternative<ShowIdle>(d.show), d.line}; });
  EXPECT_TRUE(idle);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line.front().id, called.id);
  EXPECT_EQ(rig.doors->recap_hides.load(), 1);
  EXPECT_EQ(rig.sound.board()->played, std::vector<audio::Jingle>{audio::Jingle::DrumRoll});
}

TEST_F(GamesFixture, AFailedDrumRollIsOnlyLogged) {
  rig.sound.board()->play_failure = "the soundboard has stopped";
  EXPECT_TRUE(wheel_spin(*host, {"a", "b"}, 1));
  EXPECT_TRUE(wheel_view(*host));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"no drum roll for the wheel: the soundboard has stopped"});
}

TEST_F(GamesFixture, HiddenWordsSpanAtMostThirtySeconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Gap gap;
    bool taken;
  };
  // A gap reads as version, start of the stretch, start of the hush, end of the stretch. From
  // 1,000 to 31,000 is exactly 30,000 ms and is taken.
  const std::vector<Case> cases{
      {{1, 1'000, 1'000, 31'000}, true},   // the hush may start with the stretch; exactly 30 s
      {{1, 1'000, 1'000, 31'001}, false},  // a millisecond too long
      {{1, 1'000, 31'000, 31'000}, false}, // the hush must end inside it
      {{1, 2'000, 1'000, 3'000}, false},   // the hush before the stretch
      {{1, kMin, 0, kMax}, false},         // the span does not fit in 64 bits
      {{99, -500, 0, 10'000}, true},       // any version is stored
  };
  for (const Case& c : cases) {
    // This stored gap is what a refused case must leave in place.
    ASSERT_TRUE(hide_words(*host, Gap{5, 0, 1, 2}));
    EXPECT_EQ(hide_words(*host, c.gap), c.taken) << c.gap.fromMs << ".." << c.gap.untilMs;
    // Taken only after hide_words has returned, since that locks the same mutex; it is released at
    // the end of each round, before the next call.
    std::lock_guard lock(host->gap_mutex);
    const Gap kept{5, 0, 1, 2};
    EXPECT_EQ(host->gap, c.taken ? c.gap : kept);
  }
  show_words(*host);
  show_words(*host);  // nothing stored: nothing happens
  std::lock_guard lock(host->gap_mutex);
  EXPECT_EQ(host->gap, std::nullopt);
}

TEST_F(GamesFixture, TheHushRunsFromItsStartToTheEndOfTheStretch) {
  ASSERT_TRUE(hide_words(*host, Gap{7, 10'000, 12'000, 14'000}));
  struct Step {
    std::uint64_t version;
    std::int64_t heard_ms;
    bool changed;
    bool hushing;
  };
  // The result tells whether hushing changed, not whether it is on: at 13,999 it is still on but
  // nothing changed. At 14,000 it ends and the gap is dropped, so going back to 12,000 starts no
  // second hush.
  for (const Step s : {Step{7, 10'000, false, false}, Step{7, 11'999, false, false}, Step{7, 12'000, true, true},
                       Step{7, 13'999, false, true}, Step{7, 14'000, true, false}, Step{7, 12'000, false, false}}) {
    EXPECT_EQ(gap_hush_changed(*host, s.version, s.heard_ms), s.changed) << s.heard_ms;
    EXPECT_EQ(host->hushing.load(), s.hushing) << s.heard_ms;
  }
  std::lock_guard lock(host->gap_mutex);
  EXPECT_EQ(host->gap, std::nullopt);  // gone once the stretch was over
}

TEST_F(GamesFixture, AGapOfAnotherSongVersionGoesWithoutEverHushing) {
  ASSERT_TRUE(hide_words(*host, Gap{7, 10'000, 12'000, 14'000}));
  // 12,500 lies inside the hush, so only the version, 8 against the stored 7, keeps it from
  // starting.
  EXPECT_FALSE(gap_hush_changed(*host, 8, 12'500));
  EXPECT_FALSE(host->hushing.load());
  {
    std::lock_guard lock(host->gap_mutex);
    EXPECT_EQ(host->gap, std::nullopt);
  }
  // Hushing ends at once when the gap is taken down.
  ASSERT_TRUE(hide_words(*host, Gap{8, 10'000, 12'000, 14'000}));
  EXPECT_TRUE(gap_hush_changed(*host, 8, 12'500));
  // show_words only clears the gap; the hushing flag falls with the next gap_hush_changed, which
  // reports that change.
  show_words(*host);
  EXPECT_TRUE(gap_hush_changed(*host, 8, 12'600));
  EXPECT_FALSE(host->hushing.load());
}

}  // namespace
}  // namespace lvx
