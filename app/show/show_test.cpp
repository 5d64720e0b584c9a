/*
 * Drives the show's state machine with hand-made values. Most tests build one state, a waiting
 * line, rules and a tick, call update_show once and compare the returned show and action with
 * complete expected values. Time comes in through the tick, so nothing sleeps and a limit can be
 * probed to the nanosecond. The waiting line is passed as a variable because calling the next
 * singer takes an entry off it. The update tests follow a turn from called through starting,
 * singing, ended and applause to the verdict; the last ones cover an interrupted turn, the busy
 * check and the rules made from settings.
 */
#include "app/show/show.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace lvx {
namespace {

// Far enough above the clock's zero that kT0 - 1ns is still a positive time.
const MonoTime kT0 = MonoTime(std::chrono::hours(1000));

// The uri and artist are the same for all entries, so two of them differ just by the arguments
// given here. Building one again with equal arguments gives an equal value, which the expectations
// rely on.
Entry entry(std::uint64_t id, std::string singer, std::string title, std::optional<std::string> rival = std::nullopt) {
  Entry e;
  e.id = id;
  e.singer = std::move(singer);
  e.rival = std::move(rival);
  e.song.uri = "spotify:track:0123456789abcdefghijkl";
  e.song.title = std::move(title);
  e.song.artist = "Ann Lee";
  return e;
}

// The sums in the expectations come from these numbers: a call at kT0 starts at kT0 + 15s, and a
// round begun at kT0 runs to kT0 + 8s.
ShowRules rules(bool auto_next = true) {
  ShowRules r;
  r.pause = 15s;
  r.applause_time = 8s;
  r.battle_time = 8s;
  r.auto_next = auto_next;
  return r;
}

// The defaults describe a playing player that shows no title and has no lag. The argument order
// differs from ShowTick's own: there the title comes before the time and the lag before the
// playing flag.
ShowTick tick(MonoTime now, std::optional<std::string> title = std::nullopt, std::int64_t pos = 0,
              std::int64_t len = 0, bool playing = true, float lag = 0.0f) {
  return ShowTick{std::move(title), now, pos, len, lag, playing};
}

TEST(CallNext, CallsTheHeadWithThePauseOnlyWhenStartsAreAutomatic) {
  std::vector<Entry> line{entry(1, "A", "One"), entry(2, "B", "Two")};
  // The three calls share one line and depend on their order: the first takes A, the second takes
  // B, and the third finds the line empty and gives idle.
  Show shown = call_next(line, rules(true), kT0);
  EXPECT_EQ(shown, Show(ShowCalled{entry(1, "A", "One"), kT0 + 15s}));
  EXPECT_EQ(line.size(), 1u);
  // Without automatic starts the call carries no start time at all, rather than a distant one.
  EXPECT_EQ(call_next(line, rules(false), kT0), Show(ShowCalled{entry(2, "B", "Two"), std::nullopt}));
  EXPECT_EQ(call_next(line, rules(true), kT0), Show(ShowIdle{}));
}

TEST(UpdateShow, CalledStartsExactlyAtItsTimeAndNotOneNanosecondBefore) {
  std::vector<Entry> line;
  const Entry e = entry(1, "A", "One");
  auto early = update_show(ShowCalled{e, kT0}, line, rules(), tick(kT0 - 1ns, "Old"));
  EXPECT_EQ(early.show, Show(ShowCalled{e, kT0}));
  EXPECT_EQ(early.action, ShowAction(NoAction{}));
  auto at = update_show(ShowCalled{e, kT0}, line, rules(), tick(kT0, "Old"));
  // Starting keeps the title shown at this moment, "Old", so that later ticks can tell the
  // previous song from the requested one.
  EXPECT_EQ(at.show, Show(ShowStarting{e, "Old", kT0}));
  EXPECT_EQ(at.action, ShowAction(StartSong{e}));
  // A call without a start time does not start by waiting, even an hour later.
  auto waiting = update_show(ShowCalled{e, std::nullopt}, line, rules(), tick(kT0 + 1h, "Old"));
  EXPECT_EQ(waiting.show, Show(ShowCalled{e, std::nullopt}));
}

TEST(UpdateShow, IdleFollowsASongThePlayerShows) {
  std::vector<Entry> line;
  EXPECT_EQ(update_show(ShowIdle{}, line, rules(), tick(kT0)).show, Show(ShowIdle{}));
  // The song did not come from the line, so it is followed with no entry. That missing entry is
  // what later keeps it from being recorded.
  EXPECT_EQ(update_show(ShowIdle{}, line, rules(), tick(kT0, "Other", 1000, 200000)).show,
            Show(ShowSinging{"Other", std::nullopt, kT0, 1000, 200000}));
}

// The start's cases by what the player shows (T), the entry's title (E = "One") and the
// title shown when the start began (before).
TEST(UpdateShow, StartingWaitsForThePlayerToShowTheSong) {
  const Entry e = entry(1, "A", "One");
  struct Case {
    const char* why;
    // Empty when the player showed nothing as the start began; a title seen later then has no old
    // one to be compared with.
    std::optional<std::string> before;
    std::optional<std::string> title;
    // Time since the start began; the tick is made at kT0 plus this.
    Nanos waited;
    std::int64_t pos;
    std::int64_t len;
    bool sings;  // else it stays Starting (or goes back to Called without a title)
  };
  // Two rules meet here. Before 8 s the title must prove the change, and when the old and new
  // titles are equal the position has to: 200 of 200000 is a restart, 197000 is still the earlier
  // play. At 8 s whatever title shows is accepted, so the "Old" row waits at 7.9 s and sings at 8
  // s.
  const Case cases[] = {
      {"no title yet", "Old", std::nullopt, 7900ms, 0, 0, false},
      {"the previous song still shows after 7.9 s", "Old", "Old", 7900ms, 1000, 200000, false},
      {"the previous song still shows at 8 s", "Old", "Old", 8s, 1000, 200000, true},
      {"the song shows", "Old", "One", 100ms, 0, 200000, true},
      {"the song shows, nothing showed before", std::nullopt, "One", 100ms, 0, 200000, true},
      {"same title as before, still 3 s from its end", "One", "One", 7s, 197000, 200000, false},
      {"same title as before, position jumped back", "One", "One", 1s, 200, 200000, true},
      {"same title as before near its end at 8 s", "One", "One", 8s, 197000, 200000, true},
      {"another song, nothing showed before", std::nullopt, "Third", 1s, 0, 200000, false},
      {"another song, nothing showed before, at 8 s", std::nullopt, "Third", 8s, 0, 200000, true},
      {"another song than before and than the entry's", "Old", "Third", 1s, 0, 200000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Entry> line;
    const ShowStarting starting{e, c.before, kT0};
    auto step = update_show(starting, line, rules(), tick(kT0 + c.waited, c.title, c.pos, c.len));
    EXPECT_EQ(step.action, ShowAction(NoAction{}));
    if (c.sings) {
      // Singing begins at position 0 whatever the tick said: the rows with 200, 1000 and 197000
      // expect 0 too. The length is taken from the tick.
      EXPECT_EQ(step.show, Show(ShowSinging{*c.title, e, kT0 + c.waited, 0, c.len}));
    } else {
      // The state comes back with its time still kT0, so the 8 s count from the start and not from
      // the latest tick.
      EXPECT_EQ(step.show, Show(starting));
    }
  }
  std::vector<Entry> line;
  // With no title at all by 8 s there is nothing to follow. The entry goes back to called without
  // a start time, so it is kept but does not start again by itself.
  EXPECT_EQ(update_show(ShowStarting{e, "Old", kT0}, line, rules(), tick(kT0 + 8s)).show,
            Show(ShowCalled{e, std::nullopt}));
}

// One row is a singing state at position p0 and the tick 100 ms later, which shows title and p.
// with_entry says whether the song belongs to the line, waiting_line whether another singer waits.
struct SingingCase {
  const char* why;
  bool with_entry;
  bool waiting_line;
  std::int64_t p0;
  std::string title;
  std::int64_t p;
  bool playing;
  enum { Keep, NewSong, End } outcome;
};

TEST(UpdateShow, SingingFollowsThePlayerToTheEndOfTheSong) {
  const Entry e = entry(1, "A", "One");
  // The distances to the end follow from this length: 196'000 leaves 4 s, 170'000 leaves 30 s and
  // 199'300 leaves 700 ms.
  const std::int64_t len = 200'000;
  // What counts as the end depends on how near it is. A new title with 30 s left is a skip, with 4
  // s left an end. Near the end a jump from 197'000 to 150'000 ends the song, but one to 192'000,
  // exactly 5 s, does not. The last 700 ms end it while it plays. A song outside the line ends
  // just when somebody waits, since otherwise there is no one to call.
  const SingingCase cases[] = {
      {"plays on", true, false, 100'000, "One", 100'100, true, SingingCase::Keep},
      {"skipped 30 s before the end", true, false, 170'000, "Other", 0, true, SingingCase::NewSong},
      {"title change 4 s before the end", true, false, 196'000, "Other", 0, true, SingingCase::End},
      {"title change near the end, outside the line, nobody waits", false, false, 196'000, "Other", 0, true,
       SingingCase::NewSong},
      {"last 700 ms", true, false, 199'000, "One", 199'300, true, SingingCase::End},
      {"last 700 ms while paused", true, false, 199'000, "One", 199'300, false, SingingCase::Keep},
      {"jump back near the end", true, false, 197'000, "One", 150'000, true, SingingCase::End},
      {"jump back of 5 s exactly near the end", true, false, 197'000, "One", 192'000, true, SingingCase::Keep},
      {"outside the line, nobody waits, last 700 ms", false, false, 199'000, "Other0", 199'500, true,
       SingingCase::Keep},
      {"outside the line with a waiting singer, last 700 ms", false, true, 199'000, "Other0", 199'500, true,
       SingingCase::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Entry> line;
    if (c.waiting_line) line.push_back(entry(2, "B", "Two"));
    // Outside the line the old title is "Other0", so a row showing "Other" is a title change and
    // one showing "Other0" is not.
    const std::string old_title = c.with_entry ? "One" : "Other0";
    std::optional<Entry> old_entry;
    if (c.with_entry) old_entry = e;
    const ShowSinging singing{old_title, old_entry, kT0, c.p0, len};
    const MonoTime now = kT0 + 100ms;
    auto step = update_show(singing, line, rules(), tick(now, c.title, c.p, len, c.playing));
    switch (c.outcome) {
      case SingingCase::Keep:
        EXPECT_EQ(step.show, Show(ShowSinging{c.title, old_entry, now, c.p, len}));
        EXPECT_EQ(step.action, ShowAction(NoAction{}));
        break;
      case SingingCase::NewSong:
        // The entry is dropped and no Finished action comes out, so a skipped song reports no
        // turn.
        EXPECT_EQ(step.show, Show(ShowSinging{c.title, std::nullopt, now, c.p, len}));
        EXPECT_EQ(step.action, ShowAction(NoAction{}));
        break;
      case SingingCase::End:
        EXPECT_EQ(step.show, Show(ShowEnded{old_entry, now}));
        // By the time a title change is noticed the player is already on the next song, so the end
        // asks for a pause.
        EXPECT_EQ(step.action, c.playing ? ShowAction(PausePlayer{}) : ShowAction(NoAction{}));
        break;
    }
  }
}

TEST(UpdateShow, SingingForgetsASongUnseenForMoreThanTwentySeconds) {
  std::vector<Entry> line;
  const ShowSinging singing{"One", entry(1, "A", "One"), kT0, 1000, 200000};
  // The state is returned with its old time kT0, so the gap grows from the last sight of the song.
  // Exactly 20 s is still allowed; 1 ms more gives idle.
  EXPECT_EQ(update_show(singing, line, rules(), tick(kT0 + 20s)).show, Show(singing));
  EXPECT_EQ(update_show(singing, line, rules(), tick(kT0 + 20001ms)).show, Show(ShowIdle{}));
}

TEST(UpdateShow, EndedWaitsForTheSoundToPlayOut) {
  const Entry e = entry(1, "A", "One");
  std::vector<Entry> line;
  const ShowEnded ended{e, kT0};
  EXPECT_EQ(update_show(ended, line, rules(), tick(kT0 + 700ms)).show, Show(ended));
  // The applause deadline counts from the tick that leaves Ended, 710 ms, and not from the end of
  // the song.
  EXPECT_EQ(update_show(ended, line, rules(), tick(kT0 + 710ms)).show,
            Show(ShowApplause{e, 0, {}, kT0 + 710ms + 8s, {}}));
  // A lag of 250 holds the state far beyond the usual 710 ms. The wait is bounded all the same: it
  // still holds at 99 s and is given up at 100.001 s.
  EXPECT_EQ(update_show(ended, line, rules(), tick(kT0 + 99s, {}, 0, 0, false, 250.0f)).show, Show(ended));
  // Ordered comparisons with NaN are false, so a lag that is not a number needs a case of its own;
  // it waits like a large one.
  EXPECT_EQ(update_show(ended, line, rules(), tick(kT0 + 99s, {}, 0, 0, false, NAN)).show, Show(ended));
  EXPECT_EQ(update_show(ended, line, rules(), tick(kT0 + 100001ms, {}, 0, 0, false, 250.0f)).show,
            Show(ShowApplause{e, 0, {}, kT0 + 100001ms + 8s, {}}));
}

TEST(UpdateShow, EndedWithoutRoundsFinishesTheTurnAndCallsTheNext) {
  const Entry battle = entry(1, "A", "One", "B");
  ShowRules no_rounds = rules();
  // The entry has a rival, and battle rounds have their own time, so both must be cleared to leave
  // no round.
  no_rounds.applause_time.reset();
  no_rounds.battle_time.reset();
  std::vector<Entry> line{entry(2, "C", "Two")};
  auto step = update_show(ShowEnded{battle, kT0}, line, no_rounds, tick(kT0 + 1s));
  // One step both finishes the old turn and calls the next singer. The new pause counts from this
  // tick: 1 s plus 15 s.
  EXPECT_EQ(step.show, Show(ShowCalled{entry(2, "C", "Two"), kT0 + 1s + 15s}));
  EXPECT_EQ(step.action, ShowAction(Finished{TurnResult{battle, {}}}));
  EXPECT_TRUE(line.empty());

  // A song outside the line calls the next singer without any round and records nothing.
  std::vector<Entry> more{entry(3, "D", "Three")};
  // These rules have both kinds of round switched on, so it is the missing entry that skips them.
  auto outside = update_show(ShowEnded{std::nullopt, kT0}, more, rules(), tick(kT0 + 1s));
  EXPECT_EQ(outside.show, Show(ShowCalled{entry(3, "D", "Three"), kT0 + 1s + 15s}));
  EXPECT_EQ(outside.action, ShowAction(NoAction{}));
}

TEST(UpdateShow, ABattleRunsTwoRoundsAndAVerdict) {
  const Entry e = entry(1, "A", "One", "B");
  std::vector<Entry> line;
  const ApplauseRound first{0.5f, 0.7f, 3};
  const ApplauseRound second{0.2f, 0.4f, 1};
  ShowApplause round0{e, 0, {}, kT0, first};
  EXPECT_EQ(update_show(round0, line, rules(), tick(kT0 - 1ns)).show, Show(round0));
  auto to_round1 = update_show(round0, line, rules(), tick(kT0));
  // The figures of round 0 move into the slot for the first round, and round 1 starts with empty
  // figures and a fresh 8 s.
  EXPECT_EQ(to_round1.show, Show(ShowApplause{e, 1, first, kT0 + 8s, {}}));
  ShowApplause round1{e, 1, first, kT0 + 8s, second};
  auto to_verdict = update_show(round1, line, rules(), tick(kT0 + 8s));
  // The verdict stands for 9 s: round 1 ends at kT0 + 8s and the verdict at kT0 + 17s.
  EXPECT_EQ(to_verdict.show, Show(ShowVerdict{e, kT0 + 17s, {first, second}}));
  EXPECT_EQ(to_verdict.action, ShowAction(NoAction{}));
  auto done = update_show(ShowVerdict{e, kT0 + 17s, {first, second}}, line, rules(), tick(kT0 + 17s));
  EXPECT_EQ(done.show, Show(ShowIdle{}));
  EXPECT_EQ(done.action, ShowAction(Finished{TurnResult{e, {first, second}}}));

  // The battle rounds switched off during round 0: one round, the rival gets no score.
  ShowRules off = rules();
  off.battle_time.reset();
  // The rules are read anew at the tick, so a change in the middle of a battle takes effect when
  // the running round ends.
  auto single = update_show(round0, line, off, tick(kT0));
  EXPECT_EQ(single.action, ShowAction(Finished{TurnResult{e, {first}}}));
}

TEST(InterruptedResult, CountsASongMoreThanHalfHeardAndEveryRoundSoFar) {
  const Entry e = entry(1, "A", "One", "B");
  const ApplauseRound a{0.1f, 0.2f, 1};
  const ApplauseRound b{0.3f, 0.4f, 2};
  // Exactly half, 60'000 of 120'000, does not count; one millisecond more does.
  EXPECT_EQ(interrupted_result(ShowSinging{"One", e, kT0, 60'000, 120'000}), std::nullopt);
  EXPECT_EQ(interrupted_result(ShowSinging{"One", e, kT0, 60'001, 120'000}), (TurnResult{e, {}}));
  // Without an entry there is nobody to record, however much was heard.
  EXPECT_EQ(interrupted_result(ShowSinging{"One", std::nullopt, kT0, 110'000, 120'000}), std::nullopt);
  // Extreme values from a player must not overflow the half-way check: doubling this position, for
  // instance, would not fit in 64 bits.
  EXPECT_EQ(interrupted_result(ShowSinging{"One", e, kT0, INT64_MAX, INT64_MIN}), (TurnResult{e, {}}));
  EXPECT_EQ(interrupted_result(ShowEnded{e, kT0}), (TurnResult{e, {}}));
  // In round 0 the slot for the first round is ignored even when filled; just the running round b
  // counts. In round 1 both count, in the order they were held.
  EXPECT_EQ(interrupted_result(ShowApplause{e, 0, a, kT0, b}), (TurnResult{e, {b}}));
  EXPECT_EQ(interrupted_result(ShowApplause{e, 1, a, kT0, b}), (TurnResult{e, {a, b}}));
  EXPECT_EQ(interrupted_result(ShowVerdict{e, kT0, {a, b}}), (TurnResult{e, {a, b}}));
  // Before the song is seen playing there is nothing to record, so a called or starting entry
  // gives no result.
  EXPECT_EQ(interrupted_result(ShowCalled{e, kT0}), std::nullopt);
  EXPECT_EQ(interrupted_result(ShowStarting{e, std::nullopt, kT0}), std::nullopt);
}

TEST(ShowBusy, IsTrueWhileALineSongRunsOrIsJudged) {
  const Entry e = entry(1, "A", "One");
  EXPECT_FALSE(show_busy(ShowIdle{}));
  EXPECT_FALSE(show_busy(ShowCalled{e, kT0}));
  EXPECT_TRUE(show_busy(ShowStarting{e, std::nullopt, kT0}));
  // Nothing needs to have been heard for this, unlike for an interrupted result: position and
  // length are both 0.
  EXPECT_TRUE(show_busy(ShowSinging{"One", e, kT0, 0, 0}));
  // The entry decides, not the state: the same song without one leaves the show free, and so does
  // an ended song below.
  EXPECT_FALSE(show_busy(ShowSinging{"One", std::nullopt, kT0, 0, 0}));
  EXPECT_TRUE(show_busy(ShowEnded{e, kT0}));
  EXPECT_FALSE(show_busy(ShowEnded{std::nullopt, kT0}));
  EXPECT_TRUE(show_busy(ShowApplause{e, 0, {}, kT0, {}}));
  EXPECT_TRUE(show_busy(ShowVerdict{e, kT0, {}}));
}

TEST(RulesFromSettings, BattleRoundsDoNotDependOnTheApplauseSetting) {
  Settings s;
  s.pauseSeconds = 30;
  s.applause = false;
  s.autoNext = false;
  const ShowRules r = rules_from_settings(s);
  EXPECT_EQ(r.pause, 30s);
  // Off is expressed as no time, the same form the tests above make with reset().
  EXPECT_EQ(r.applause_time, std::nullopt);
  EXPECT_EQ(r.battle_time, 8s);
  EXPECT_FALSE(r.auto_next);
  s.applause = true;
  EXPECT_EQ(rules_from_settings(s).applause_time, 8s);
}

}  // namespace
}  // namespace lvx
