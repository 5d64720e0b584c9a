/*
 * Checks the text and tuning helpers directly, and LineState against a fake file store and a clock
 * moved by hand. Most tests fill the line through line_add(), then put the show into the wanted
 * state by writing LineData under locked(), since the steps that normally drive the show are not
 * run here. Results are read back as copies of the line, the show or the party view. Entry ids are
 * given out from 1 in order of adding, and many expectations rely on that.
 */
#include "app/lineup/lineup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/log.h"
#include "tests/support/host/fakes.h"

using namespace std::chrono_literals;

namespace lvx {
namespace {

using testing::FakeStoredFiles;

Wish song(std::string title, std::string artist = "Ann Lee") {
  Wish w;
  w.uri = "spotify:track:0123456789abcdefghijkl";
  w.title = std::move(title);
  w.artist = std::move(artist);
  return w;
}

// Reduces entries to their names, so that expectations can state the order alone.
std::vector<std::string> singers(const std::vector<Entry>& line) {
  std::vector<std::string> out;
  for (const auto& e : line) out.push_back(e.singer);
  return out;
}

// LineState keeps references to the file store and the clock, so both are declared before it and
// outlive it.
struct LineFixture : ::testing::Test {
  FakeStoredFiles files;
  ManualClock clock;
  std::filesystem::path data{"/data"};
  std::unique_ptr<LineState> state = std::make_unique<LineState>(data, files, clock);

  std::vector<Entry> line() {
    return state->locked([](LineData& d) { return d.line; });
  }
  Show show() {
    return state->locked([](LineData& d) { return d.show; });
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
  // test that called it.
  void add(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_TRUE(state->line_add(name, std::nullopt, song(std::string("song of ") + name)));
  }
  // Calls the head of the line, as the party step would.
  Entry call_head(std::optional<MonoTime> starts_at = std::nullopt) {
    return state->locked([&](LineData& d) {
      // Copied before the erase, which would otherwise leave a reference to the following entry.
      // The line must not be empty.
      Entry head = d.line.front();
      d.line.erase(d.line.begin());
      d.show = ShowCalled{head, starts_at};
      return head;
    });
  }
  // Only what lineup_tick() wrote to the fake store comes back; changes not yet saved are gone, as
  // after a real stop.
  void restart() { state = std::make_unique<LineState>(data, files, clock); }
};

// The long cases pin the cut: 45 letters lose five, 39 letters and a blank keep that blank as the
// fortieth character, and 42 two-byte letters are counted as letters, not bytes.
TEST(CleanSingerName, JoinsWordsWithOneBlankAndKeepsFortyCharacters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t  ", "Dezuruz Izoviz"},
      {"", "Dezuruz Izoviz"},
      {"  Ann \t\n Lee  ", "Ann Lee"},
      {"Ann\u00a0Lee\u3000Bo", "Ann Lee Bo"},  // no-break and ideographic spaces are white space
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklm nopq", "abcdefghijklmnopqrstuvwxyzabcdefghijklm "},
      {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß", "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäö"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_singer_name(c.in), c.out) << c.in;
}

TEST(SongKey, IsTheLowerCasedTitleAndLeadArtist) {
  EXPECT_EQ(song_key("Blue Sky", "Ann Lee, Bo Dee"), "blue sky\nann lee");
  // Without a blank after the comma the artist is not split.
  EXPECT_EQ(song_key("Blue Sky", "Ann Lee,Bo Dee"), "blue sky\nann lee,bo dee");
  EXPECT_EQ(song_key("ÉTÉ", "İnci"), "été\ni\u0307nci");
}

TEST_F(LineFixture, AddsFairlyByHowManySongsEachSingerHasWaiting) {
  const struct {
    std::vector<const char*> line;
    const char* singer;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, "A", {"A"}},
      {{"A", "A"}, "B", {"A", "B", "A"}},
      {{"A", "B", "A", "B"}, "C", {"A", "B", "C", "A", "B"}},
      {{"A", "B", "A", "B"}, "A", {"A", "B", "A", "B", "A"}},
      {{"Anna", "Bob"}, "anna", {"Anna", "Bob", "anna"}},
      {{"Anna", "Bob"}, "Anna B", {"Anna", "Bob", "Anna B"}},
      // Full lower-casing makes these one singer, who then waits behind Bob's second song.
      {{"ÉVA", "Bob", "Bob"}, "éva", {"ÉVA", "Bob", "Bob", "éva"}},
      {{"ΣΊΣΥΦΟΣ", "Bob", "Bob"}, "σίσυφος", {"ΣΊΣΥΦΟΣ", "Bob", "Bob", "σίσυφος"}},
  };
  for (const auto& c : cases) {
    // Nothing is saved in this loop, so each new state starts with an empty line and the cases do
    // not affect each other.
    state = std::make_unique<LineState>(data, files, clock);
    for (const char* name : c.line) ASSERT_TRUE(state->line_add(name, std::nullopt, song("x")));
    // For A A plus B, the second A has one song ahead of it and B has none waiting, so B goes
    // between them.
    ASSERT_TRUE(state->line_add(c.singer, std::nullopt, song("new")));
    EXPECT_EQ(singers(line()), c.expected) << "adding " << c.singer;
  }
}

// A move can leave the line in an order that adding would not produce. C has nothing waiting and
// stops at index 1, where the second A has one song ahead; the entries behind are only shifted,
// not sorted again.
TEST_F(LineFixture, AfterAMoveTheWalkStopsAtTheFirstSingerAheadOfTheNewOne) {
  add({"A", "B", "A", "B"});  // ids 1..4
  state->line_move(3, 0);     // [A2? no: A(3), A(1), B(2), B(4)]
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"A", "A", "B", "B"}));
  add({"C"});
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"A", "C", "A", "B", "B"}));
}

TEST_F(LineFixture, NeverGrowsPastTwoHundredEntries) {
  // All names differ, so nobody has a song ahead and every entry simply goes to the end.
  for (int i = 0; i < 199; ++i) ASSERT_TRUE(state->line_add("S" + std::to_string(i), std::nullopt, song("x")));
  EXPECT_TRUE(state->line_add("last", std::nullopt, song("x")));
  const auto last_id = state->locked([](LineData& d) { return d.last_id; });
  EXPECT_FALSE(state->line_add("one more", std::nullopt, song("x")));
  // The refused song must not use up an entry number.
  EXPECT_EQ(state->locked([](LineData& d) { return d.last_id; }), last_id);
  EXPECT_EQ(line().size(), 200u);

  // A called singer who waits again makes 201; the line still refuses new songs.
  call_head();
  // Calling the head leaves 199, this makes 200 again, and the returning singer is let in as
  // number 201. A limit test for exactly 200 would then accept more songs.
  ASSERT_TRUE(state->line_add("fills the gap", std::nullopt, song("x")));
  state->line_wait();
  EXPECT_EQ(line().size(), 201u);
  EXPECT_FALSE(state->line_add("again", std::nullopt, song("x")));
}

TEST_F(LineFixture, MovesRemovesAndIgnoresUnknownOrCalledIds) {
  add({"A", "B", "C", "D"});  // ids 1..4
  state->line_move(3, 0);
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"C", "A", "B", "D"}));
  // Three entries remain once C is taken out, so place 1000 is capped to the end.
  state->line_move(3, 1000);
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"A", "B", "D", "C"}));
  // A, with id 1, is now held by the show, so the move and the removal below find no such id in
  // the line and must leave the show alone too.
  const Entry called = call_head();
  state->line_move(called.id, 0);
  state->line_remove(called.id);
  state->line_remove(99);
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"B", "D", "C"}));
  EXPECT_EQ(show(), Show(ShowCalled{called, std::nullopt}));
  state->line_remove(2);
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"D", "C"}));
}

TEST_F(LineFixture, BattlesSetARivalButNeverTheSingerThemself) {
  add({"Anna", "Bob"});
  const Entry called = call_head();
  // Both read a new copy at each call, so they see the effect of the latest line_battle().
  auto rival_of_called = [&] { return std::get<ShowCalled>(show()).entry.rival; };
  auto rival_of_bob = [&] { return line().front().rival; };

  state->line_battle(called.id, "  Carl  ");
  EXPECT_EQ(rival_of_called(), "Carl");
  // The singer's own name in other letter case clears the rival set just before.
  state->line_battle(called.id, "ANNA");
  EXPECT_EQ(rival_of_called(), std::nullopt);
  state->line_battle(2, "Dora");
  EXPECT_EQ(rival_of_bob(), "Dora");
  // Blank text must clear the rival, not set the nameless singer as one.
  state->line_battle(2, " \t ");
  EXPECT_EQ(rival_of_bob(), std::nullopt);
  // Set once more so that the missing rival below has something to clear.
  state->line_battle(2, "Dora");
  state->line_battle(2, std::nullopt);
  EXPECT_EQ(rival_of_bob(), std::nullopt);

  // A starting entry cannot get a rival.
  state->locked([&](LineData& d) { d.show = ShowStarting{called, std::nullopt, clock.now()}; });
  state->line_battle(called.id, "Eve");
  EXPECT_EQ(std::get<ShowStarting>(show()).entry.rival, std::nullopt);
}

TEST_F(LineFixture, WaitAndPassPutTheCalledSingerBackInTheLine) {
  add({"A", "B", "C"});
  Entry a = call_head();
  ShowRules rules;
  rules.auto_next = true;
  rules.pause = 15s;
  state->line_pass(rules);
  // This pins the start time, the pause of 15 s after now; the singer is checked in the line
  // below.
  EXPECT_EQ(show(), Show(ShowCalled{line().empty() ? a : std::get<ShowCalled>(show()).entry, clock.now() + 15s}));
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.singer, "B");
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"A", "C"}));

  // B goes back in front of A, who was passed before: the latest to return stands first.
  state->line_wait();
  EXPECT_EQ(show(), Show(ShowIdle{}));
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"B", "A", "C"}));

  // Passing with nobody else waiting: idle, the passed singer alone at the head.
  state = std::make_unique<LineState>(data, files, clock);
  add({"Solo"});
  call_head();
  // call_next() finds an empty line, because Solo is put back only afterwards and so is not called
  // again at once.
  state->line_pass(rules);
  EXPECT_EQ(show(), Show(ShowIdle{}));
  EXPECT_EQ(singers(line()), std::vector<std::string>{"Solo"});

  // Waiting while a song is singing changes nothing but still marks the line for saving.
  state->locked([&](LineData& d) { d.show = ShowSinging{"x", std::nullopt, clock.now(), 0, 0}; });
  // Cleared by hand, since the earlier calls had set it.
  state->dirty.store(false);
  state->line_wait();
  EXPECT_TRUE(std::holds_alternative<ShowSinging>(show()));
  EXPECT_TRUE(state->dirty.load());
}

// The ids are 1 for G1, 2 for G2, 3 for Host and 4 for the second song of G1.
TEST_F(LineFixture, GuestsTakeBackOnlyTheirOwnEntries) {
  ASSERT_TRUE(state->line_add("G1", 7, song("one")));
  ASSERT_TRUE(state->line_add("G2", 8, song("two")));
  ASSERT_TRUE(state->line_add("Host", std::nullopt, song("three")));
  ASSERT_TRUE(state->line_add("G1", 7, song("four")));
  // The id exists but belongs to guest 8, so nothing is removed.
  state->leave_entry(2, 7);  // another guest's entry
  state->leave_entry(1, 7);
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"G2", "Host", "G1"}));

  // A removed guest's called entry is dropped and the next singer called.
  state->locked([&](LineData& d) {
    // Takes the remaining entry of G1 from the back, so that the guest has a called entry and none
    // waiting.
    d.show = ShowCalled{d.line.back(), std::nullopt};
    d.line.pop_back();
  });
  state->remove_guest_entries(7, ShowRules{});
  // G2 was the head of the line and moves into the show, which leaves Host alone.
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.singer, "G2");
  EXPECT_EQ(singers(line()), std::vector<std::string>{"Host"});

  ASSERT_TRUE(state->line_add("G3", 9, song("five")));
  state->forget_line_guests();
  for (const auto& e : line()) EXPECT_EQ(e.guest, std::nullopt);
  EXPECT_EQ(std::get<ShowCalled>(show()).entry.guest, 8u);  // the show's entry keeps its guest
}

// The cases run in order on one song, so each patch builds on the tuning left by the one before.
TEST_F(LineFixture, TuningsAreClampedAndTheNeutralOneIsNotStored) {
  const struct {
    TuningPatch patch;
    Tuning stored;
  } cases[] = {
      {{9, std::nullopt}, {6, 1.0f}},
      {{-20, std::nullopt}, {-6, 1.0f}},
      {{std::nullopt, 0.5f}, {-6, 0.8f}},  // the key stays as the last patch left it
      {{std::nullopt, 1.5f}, {-6, 1.0f}},
      {{std::nullopt, NAN}, {-6, 1.0f}},
      {{2, 0.9f}, {2, 0.9f}},
  };
  for (const auto& c : cases) {
    state->save_song_tuning("Blue Sky", "Ann Lee, Bo Dee", c.patch);
    EXPECT_EQ(state->song_tuning("blue sky\nann lee"), c.stored);
  }
  // The artist differs from the one above, but only the lead artist counts, so this is the same
  // key and the stored tuning is erased.
  state->save_song_tuning("Blue Sky", "Ann Lee", TuningPatch{0, 1.0f});
  EXPECT_TRUE(state->locked([](LineData& d) { return d.tunings.empty(); }));
  EXPECT_EQ(state->song_tuning("unknown"), (Tuning{0, 1.0f}));

  // A stored tuning out of range is clamped when read.
  state->locked([](LineData& d) { d.tunings["wild\none"] = Tuning{40, NAN}; });
  EXPECT_EQ(state->song_tuning("wild\none"), (Tuning{6, 1.0f}));
}

TEST_F(LineFixture, TheLineAndTuningsComeBackAfterARestart) {
  add({"  Anna ", "Bob", "Carl"});
  state->save_song_tuning("Song of Bob", "Ann Lee", TuningPatch{-2, 0.9f});
  // The start time given here is not saved, only the entry is, so the show is idle after the
  // restart.
  const Entry called = call_head(clock.now() + 15s);
  state->lineup_tick();

  restart();
  EXPECT_EQ(singers(line()), (std::vector<std::string>{"Anna", "Bob", "Carl"}));
  EXPECT_EQ(line().front(), called);  // the called singer is the head again
  EXPECT_EQ(show(), Show(ShowIdle{}));
  EXPECT_EQ(state->song_tuning("song of bob\nann lee"), (Tuning{-2, 0.9f}));
  // Entry numbers go on from the stored last id.
  EXPECT_EQ(state->new_line_entry("Dora", song("x")).id, 4u);

  // Singer names are cleaned again when read.
  files.put_lineup(data / "lineup.json", Lineup{9, {Entry{3, " \t", std::nullopt, std::nullopt, song("y")}}});
  restart();
  EXPECT_EQ(line().front().singer, "Dezuruz Izoviz");
}

// A turn already singing is neither called nor starting, so the saved line must hold B alone.
TEST_F(LineFixture, ASingingTurnIsNotStoredAndAFailedSaveIsRetried) {
  add({"A", "B"});
  const Entry a = call_head();
  state->locked([&](LineData& d) { d.show = ShowSinging{"x", a, clock.now(), 0, 0}; });
  files.fail_saves("read-only file system");
  LogCapture log;
  // The first failure sets the dirty flag again, and that is why the second tick tries once more
  // without any new change.
  state->lineup_tick();
  state->lineup_tick();
  // Tried at every tick, said once.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"could not save the evening: read-only file system"}));
  // One attempt per tick; trying the tunings as well would have made it four.
  EXPECT_EQ(files.saves(), 2);  // the tunings are not saved after the line failed
  files.fail_saves(std::nullopt);
  // The flag is still set from the last failure, so this tick writes both files.
  state->lineup_tick();
  ASSERT_TRUE(files.lineup_at(data / "lineup.json"));
  EXPECT_EQ(singers(files.lineup_at(data / "lineup.json")->entries), std::vector<std::string>{"B"});
  EXPECT_TRUE(files.songs_at(data / "songs.json"));
  const int saves = files.saves();
  state->lineup_tick();  // nothing changed since
  EXPECT_EQ(files.saves(), saves);
}

TEST_F(LineFixture, ReactionsCountOnlyDuringApplause) {
  add({"A"});
  const Entry a = call_head();
  // The show is only called here, so these five are lost and must not turn up in the round below.
  state->count_reactions(5);
  state->locked([&](LineData& d) { d.show = ShowApplause{a, 0, {}, clock.now() + 8s, {}}; });
  state->count_reactions(5);
  state->count_reactions(5'000'000'000ULL);
  // The count stops at the largest 32-bit value; wrapping round would have given 705,032,709.
  EXPECT_EQ(std::get<ShowApplause>(show()).current.reactions, 4'294'967'295u);
  state->locked([&](LineData& d) { d.show = ShowVerdict{a, clock.now(), {}}; });
  state->count_reactions(5);
  // The verdict keeps the rounds it was given, and late reactions do not change them.
  EXPECT_EQ(std::get<ShowVerdict>(show()).rounds[1].reactions, 0u);
}

TEST_F(LineFixture, PartyViewNamesWhoseRoundRunsAndWhenTheNextStarts) {
  add({"A", "B"});
  Entry a = call_head(clock.now() + 2500ms);
  // 2500 ms less the one that has passed leaves 2499.
  clock.advance(1ms);
  PartyView view = state->party_view();
  ASSERT_TRUE(view.next);
  EXPECT_EQ(view.next->startsInMs, 2499u);
  EXPECT_EQ(singers(view.lineup), std::vector<std::string>{"B"});

  a.rival = "Rita";
  const ApplauseRound loud{1.0f, 1.0f, 0};
  const ApplauseRound half{0.5f, 0.5f, 0};
  // In round 1 `loud` is the finished first round and `half` the running one, so the scores below
  // must be 100 and 50 in that order.
  state->locked([&](LineData& d) { d.show = ShowApplause{a, 1, loud, clock.now() + 3s, half}; });
  view = state->party_view();
  ASSERT_TRUE(view.applause);
  EXPECT_EQ(view.applause->singer, "Rita");
  EXPECT_EQ(view.applause->first, 100);
  EXPECT_EQ(view.applause->score, 50);
  EXPECT_EQ(view.applause->leftMs, 3000u);
  EXPECT_FALSE(view.singing);

  // The rival is still set, but round 0 belongs to the singer, and an end time one second ago must
  // give 0, not a wrapped number.
  state->locked([&](LineData& d) { d.show = ShowApplause{a, 0, {}, clock.now() - 1s, half}; });
  view = state->party_view();
  EXPECT_EQ(view.applause->singer, "A");
  EXPECT_EQ(view.applause->first, std::nullopt);
  EXPECT_EQ(view.applause->leftMs, 0u);

  state->locked([&](LineData& d) {
    d.show = ShowStarting{a, std::nullopt, clock.now()};
    // A problem is shown beside whatever the show is doing, so it is set together with a starting
    // entry.
    d.problem = Problem::of(Problem::Code::NoPlayer);
  });
  view = state->party_view();
  EXPECT_EQ(view.singing, a);
  EXPECT_EQ(view.next->startsInMs, 0u);
  EXPECT_EQ(view.problem, Problem::of(Problem::Code::NoPlayer));
}

}  // namespace
}  // namespace lvx
