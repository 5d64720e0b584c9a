/*
 * Runs the relay against a simulated room and a manual clock, and checks what the room was sent
 * and what the store and the line then hold. Most tests deliver messages, move the clock and call
 * pass() for a single round, so limits can be tested to the millisecond. Two tests run the endless
 * relay loop itself and end it by making the event sink refuse a reaction.
 */
#include "app/doors/guests/guests.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "app/lineup/lineup.h"
#include "app/records/files.h"
#include "app/wishes/wishes.h"
#include "common/log.h"
#include "tests/support/doors/doors_rig.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::DoorsRig;
using testing::guest;
using testing::photo;

FromRoom react(ReactionKind kind = ReactionKind::clap) { return FromRoom{FromRoom::React{kind}}; }

class Guests : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.start();
    ASSERT_EQ(open_doors(*rig.host, "P", {}), std::nullopt);
    // Connecting also queues the link's "again", which the first pass of a test handles along with
    // what the test delivers.
    rig.room.connect();
  }
  // The view is read when the pass asks for it, so a test changes what the room should see by
  // editing the member between passes.
  RoomReactions pass() { return guest_message(*rig.host, [this](Host&) { return view; }); }
  void deliver(FromRoom message) { rig.room.deliver(std::move(message)); }
  Host& host() { return *rig.host; }
  DoorsStore& doors() { return rig.doors(); }
  ManualClock& clock() { return rig.rig.sim.clock; }

  DoorsRig rig;
  View view;
};

// Twenty guests here make a gap of 400 + 3 * 20 = 460 ms, which must be exceeded, not just
// reached, before a changed state goes out.
TEST_F(Guests, TheStateGoesOutWhenItChangesAtAPaceSetByTheGuestsHere) {
  std::vector<Guest> twenty;
  for (std::uint32_t id = 1; id <= 20; ++id) twenty.push_back(guest(id, "G" + std::to_string(id)));
  // Away guests do not widen the gap; counted, this one would make it 463 ms and the last step
  // below would fail.
  twenty.push_back(guest(21, "away", false));
  deliver(FromRoom{FromRoom::Guests{twenty}});
  pass();
  ASSERT_EQ(rig.room.sent("state").size(), 1u);
  EXPECT_EQ(doors().guests_here(), 20u);

  clock().advance(1s);
  pass();
  EXPECT_EQ(rig.room.sent("state").size(), 1u);  // unchanged: never again

  // A full second has passed since the first state, so this change goes out in the very next pass.
  set_house_rules(host(), HouseRules{true, false, true, false, 3});
  pass();
  ASSERT_EQ(rig.room.sent("state").size(), 2u);
  HouseRules rules;
  rules.songsEach = 4;
  // Only 300 ms after the second state, so the new rules are held back until the gap is over.
  clock().advance(300ms);
  set_house_rules(host(), rules);
  pass();
  clock().advance(160ms);  // 460 ms: not yet more than the gap
  pass();
  EXPECT_EQ(rig.room.sent("state").size(), 2u);
  clock().advance(1ms);
  pass();
  ASSERT_EQ(rig.room.sent("state").size(), 3u);
  EXPECT_NE(rig.room.sent("state").back().find(R"("songsEach":4)"), std::string::npos);
}

TEST_F(Guests, ReactionsAreCountedAllAndShownEightAPass) {
  Entry entry;
  entry.id = 1;
  // The reactions are read from the applause on show, so one is put up that outlasts both passes.
  host().line_state->locked([&](LineData& d) { d.show = ShowApplause{entry, 0, {}, clock().now() + 10s, {}}; });
  for (int i = 0; i < 12; ++i) deliver(react(i == 11 ? ReactionKind::fire : ReactionKind::clap));
  RecordingEvents events;
  // One full pass; the reaction of the next pass finds the windows gone and ends the relay.
  events.fail_after(8);
  bool first = true;
  // The view is asked for after the pass has drained its messages, so the clap delivered here
  // falls into the second pass.
  reaction_relay(events, rig.host, [&](Host&) {
    if (std::exchange(first, false)) deliver(react());
    return view;
  });
  const auto shown = events.named("reaction");
  ASSERT_EQ(shown.size(), 8u);  // the latest eight
  EXPECT_EQ(shown[0].payload, "\"clap\"");
  EXPECT_EQ(shown[7].payload, "\"fire\"");
  const std::uint32_t counted = host().line_state->locked(
      [](LineData& d) { return std::get<ShowApplause>(d.show).current.reactions; });
  // Twelve from the first pass and one from the second, which is counted before its event is
  // refused.
  EXPECT_EQ(counted, 12u + 1u);
}

TEST_F(Guests, ReactionsCountOnlyWhileTheRulesAllowThem) {
  deliver(react());
  EXPECT_EQ(pass(), (RoomReactions{1, {ReactionKind::clap}}));
  // These rules switch reactions off; the pass must then return neither a count nor kinds to show.
  set_house_rules(host(), HouseRules{true, false, true, false, 3});
  deliver(react());
  EXPECT_EQ(pass(), RoomReactions{});
}

TEST_F(Guests, AtMostFiveHundredMessagesAPass) {
  // There is no wish 99, so the drops change nothing and only fill the pass: 499 and the "again"
  // make 500.
  for (int i = 0; i < 499; ++i) deliver(FromRoom{FromRoom::Drop{1, 99}});  // after the link's own "again"
  deliver(FromRoom{FromRoom::Guests{{guest(1, "Ana")}}});
  pass();
  EXPECT_EQ(doors().guests_here(), 0u);  // the 501st waits
  pass();
  EXPECT_EQ(doors().guests_here(), 1u);
}

TEST(RoomClock, ChangesOnAJumpASwitchOrANewSong) {
  const MonoTime t0{};
  // Every case is measured from here: playing at speed 1 from 1000 ms, so 700 ms later 1700 is
  // predicted. A fresh 2000 is then 300 ms off, yet counts only from 701 ms on.
  const RoomClock last{t0, 1, 1000.0, 1.0f, true};
  struct Case {
    RoomClock fresh;
    bool changed;
  };
  const Case cases[] = {
      {{t0 + 1s, 1, 2000.0, 1.0f, true}, false},   // as predicted
      {{t0 + 1s, 1, 2300.0, 1.0f, true}, true},    // 300 ms ahead
      {{t0 + 700ms, 1, 2000.0, 1.0f, true}, false},  // a jump, but too soon to tell
      {{t0 + 701ms, 1, 2000.0, 1.0f, true}, true},
      {{t0 + 1s, 1, 2200.0, 1.0f, true}, false},   // 200 ms is within
      {{t0 + 10ms, 1, 1010.0, 1.0f, false}, true},  // paused
      {{t0 + 10ms, 2, 1010.0, 1.0f, true}, true},   // another song
  };
  for (const Case& c : cases) EXPECT_EQ(clock_changed(last, c.fresh), c.changed) << c.fresh.ms;
  // A paused clock predicts no movement, so the same position five seconds later is no change.
  const RoomClock paused{t0, 1, 1000.0, 1.0f, false};
  EXPECT_FALSE(clock_changed(paused, {t0 + 5s, 1, 1000.0, 1.0f, false}));
}

TEST_F(Guests, TheSongsTextGoesOnceItsLyricsAreSettledAndTheClockWhenItDrifts) {
  SongView song;
  song.version = 4;
  song.title = "T";
  song.artist = "A";
  song.lengthMs = 200'000;
  song.heardMs = 1000;
  song.playing = true;
  // While lyrics are still looked for the text is held back, but the clock and the state's song do
  // not wait.
  song.lyrics = LyricsState::Looking;
  view.song = song;
  pass();
  EXPECT_TRUE(rig.room.sent("text").empty());
  EXPECT_EQ(rig.room.sent("clock").size(), 1u);
  EXPECT_NE(rig.room.sent("state").back().find(R"("song":{"artist":"A","lengthMs":200000,"title":"T"})"),
            std::string::npos);

  view.song->lyrics = LyricsState::Missing;
  clock().advance(1s);
  // Just where the first clock predicts the song after one second, so no second clock is due.
  view.song->heardMs = 2000;
  pass();
  // Missing lyrics still produce a text, with no lines, so the room learns that version 4 has
  // none.
  EXPECT_EQ(rig.room.sent("text"), std::vector<std::string>{R"({"text":{"lines":[],"version":4},"type":"text"})"});
  EXPECT_EQ(rig.room.sent("clock").size(), 1u);
  pass();
  EXPECT_EQ(rig.room.sent("text").size(), 1u);

  // No time passes here: a pause is sent without waiting for the clock to settle.
  view.song->playing = false;
  pass();
  EXPECT_EQ(rig.room.sent("clock").size(), 2u);
}

TEST_F(Guests, AfterAgainTheRoomGetsTheWholePicture) {
  guest_remove(host(), 9);
  photo_remove(host(), 4);
  pass();
  rig.room.clear_sent();
  // Connecting again brings a second "again". Neither the party nor the time has changed since the
  // last state, so only the forgotten record lets it out once more.
  rig.room.connect();
  pass();
  const auto sent = rig.room.sent();
  ASSERT_GE(sent.size(), 3u);
  // The removals are sent while the "again" is handled, the state only at the end of the pass,
  // hence this order.
  EXPECT_EQ(sent[0], R"({"guest":9,"type":"remove"})");
  EXPECT_EQ(sent[1], R"({"photo":4,"type":"hide"})");
  EXPECT_EQ(rig.room.sent("state").size(), 1u);
}

// The room's "over" must do all that closing the doors does: the party goes, the link says
// farewell and the room is on file.
TEST_F(Guests, OverFromTheRoomClosesTheDoors) {
  deliver(FromRoom{FromRoom::Over{}});
  pass();
  EXPECT_FALSE(doors().party);
  EXPECT_TRUE(rig.room.peer(0).farewell());
  EXPECT_EQ(load_rooms_file(rig.folder).size(), 1u);
}

TEST_F(Guests, SearchesWaitForTheWorkerOrAreAnsweredBusy) {
  // The queue takes twelve, so ask 13 is the one answered "busy". Tidied, the words are "some
  // words " and 300 letters, cut to 11 + 189 = 200.
  for (std::uint64_t ask = 1; ask <= 13; ++ask)
    deliver(FromRoom{FromRoom::Search{1, ask, "  some   words  " + std::string(300, 'w')}});
  pass();
  EXPECT_EQ(doors().searches.waiting(), 12u);
  EXPECT_EQ(rig.room.sent("answer"),
            std::vector<std::string>{R"({"answer":{"problem":"busy"},"ask":13,"guest":1,"type":"answer"})"});
  const std::optional<GuestSearch> first = doors().searches.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->words.rfind("some words ww", 0), 0u);
  EXPECT_EQ(first->words.size(), 200u);
}

TEST_F(Guests, ARemovedGuestIsNotHeardAgain) {
  remember_found_songs(host(), {Wish{"spotify:track:a", "A", "B", 1, LyricsState::Synced, false}});
  deliver(FromRoom{FromRoom::Wish{7, "Ana", 1, "spotify:track:a"}});
  pass();
  ASSERT_EQ(doors().party->wishes.waiting.size(), 1u);
  ASSERT_TRUE(host().line_state->line_add("Other", 8u, Wish{"spotify:track:b", "B", "B", 1, LyricsState::Synced, false}));

  // Sending guest 8 away also takes the entry added above out of the line.
  guest_remove(host(), 8);
  rig.room.clear_sent();
  const std::uint64_t wish = doors().party->wishes.waiting[0].id;
  // Guest 8 is still on the room's list and must be left out; guest 7's name must lose its
  // padding.
  deliver(FromRoom{FromRoom::Guests{{guest(7, "  Ana  "), guest(8, "Bo")}}});
  deliver(FromRoom{FromRoom::Vote{8, wish, true}});
  deliver(FromRoom{FromRoom::Wish{8, "Bo", 2, "spotify:track:a"}});
  deliver(FromRoom{FromRoom::Search{8, 3, "x"}});
  // Added straight to the line after the removal, so that the Leave below has a real entry to aim
  // at. It is the one entry left at the end, because that Leave goes unheard.
  ASSERT_TRUE(host().line_state->line_add("Bo", 8u, Wish{"spotify:track:c", "C", "C", 1, LyricsState::Synced, false}));
  const std::uint64_t later = host().line_state->locked([](LineData& d) { return d.line.back().id; });
  deliver(FromRoom{FromRoom::Leave{8, later}});
  deliver(FromRoom{FromRoom::Drop{8, wish}});
  pass();

  EXPECT_EQ(doors().guests_here(), 1u);
  ASSERT_TRUE(doors().doors_view());
  EXPECT_EQ(doors().doors_view()->guests, std::vector<Guest>{guest(7, "Ana")});
  EXPECT_TRUE(doors().party->wishes.waiting[0].fans.empty());
  EXPECT_EQ(doors().searches.waiting(), 0u);
  EXPECT_TRUE(rig.room.sent("answer").empty());
  EXPECT_EQ(host().line_state->locked([](LineData& d) { return d.line.size(); }), 1u);
}

TEST_F(Guests, ALinkThatCouldNotOpenIsTriedAgainEveryFifteenSeconds) {
  close_doors(host());
  rig.rig.sim.secrets.fail(SimSecretStore::Op::Get, "locked");
  // A party found open at start whose key could not be read: no link, one attempt noted.
  DoorsStore& store = doors();
  {
    std::lock_guard lock(store.party_mutex);
    store.party = OpenParty{"abcdefghijk2", "P", 1, "P", {}, {}, {}, {}, {}};
  }
  // The failed try notes its time, and the fifteen seconds run from there.
  EXPECT_EQ(retry_room_link(store)->code, DoorProblem::Code::Other);
  const std::size_t links = rig.room.links();
  rig.rig.sim.secrets.heal();
  // Exactly 15 s is not yet past the wait; the millisecond after it is.
  clock().advance(15s);
  pass();
  EXPECT_EQ(rig.room.links(), links);
  clock().advance(1ms);
  pass();
  EXPECT_EQ(rig.room.links(), links + 1);
}

TEST(KeepAwake, FollowsWhetherAPartyIsOpen) {
  DoorsRig rig;
  rig.start();
  RecordingEvents events;
  LogCapture log;
  // Both start and stop will fail, which shows that the relay keeps to its choice instead of
  // asking again each pass.
  rig.rig.sim.awake.fail_with("no session");
  ASSERT_EQ(open_doors(*rig.host, "P", {}), std::nullopt);
  // The relay's sleeps advance the manual clock at once; this thread closes the doors after
  // a few passes, takes what was asked a few passes later, and then ends the relay with a
  // reaction that the windows refuse.
  ManualClock& clock = rig.rig.sim.clock;
  const std::uint64_t start = clock.sleeps();
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::thread stopper([&] {
    while (clock.sleeps() < start + 3) std::this_thread::yield();
    close_doors(*rig.host);
    const std::uint64_t closed = clock.sleeps();
    while (clock.sleeps() < closed + 3) std::this_thread::yield();
    // Copied before the doors open again, so that a "start" for the second party cannot slip into
    // what is checked.
    calls = rig.rig.sim.awake.calls();
    lines = log.lines();
    events.fail_after(0);
    (void)open_doors(*rig.host, "Q", {});
    rig.room.connect();
    rig.room.deliver(react());
  });
  reaction_relay(events, rig.host);
  stopper.join();
  // A failed request is not repeated until the choice changes.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop"}));
  // One line for the failed start and one for the failed stop, though several passes ran in each
  // state.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "could not keep the computer awake: no session");
}

}  // namespace
}  // namespace lvx
