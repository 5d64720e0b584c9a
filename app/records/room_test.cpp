// The messages to the guests' room: keys in byte order at every depth, the number forms,
// and the keys that are left out.

#include <gtest/gtest.h>

#include "app/records/room.h"
#include "app/records/samples.h"

namespace lvx {
namespace {

// The plainest entry the tests use: guest and rival stay unset and lucky is false, and all three
// keys are then missing from the text. The Wish values are uri, title, artist, length, lyrics
// state and lucky, in that order.
Entry plain_entry() {
  Entry e;
  e.id = 3;
  e.singer = "Ann";
  e.song = Wish{"spotify:track:x", "Jolene", "Dolly", 161000, LyricsState::Synced, false};
  return e;
}

TEST(RoomMessages, SmallMessages) {
  EXPECT_EQ(room_remove_message(7), R"({"guest":7,"type":"remove"})");
  EXPECT_EQ(room_hide_message(12), R"({"photo":12,"type":"hide"})");
  EXPECT_EQ(room_rules_message(false), R"({"photos":false,"type":"rules"})");
  // In the raw literal the backslashes belong to the expected text: quotes in the name must arrive
  // escaped as JSON.
  EXPECT_EQ(room_open_message("Anna's \"30th\"", true), R"({"name":"Anna's \"30th\"","photos":true,"type":"open"})");
}

// A whole ms or speed keeps its ".0", while the integer version has none. 0.9f has no exact binary
// form, so its double shows the longer digits.
TEST(RoomMessages, ClockWritesFloatsAsDoubles) {
  EXPECT_EQ(room_clock_message(1500.0, true, 1.0f, 4), R"({"ms":1500.0,"playing":true,"speed":1.0,"type":"clock","version":4})");
  EXPECT_EQ(room_clock_message(-20.5, false, 0.9f, 0),
            R"({"ms":-20.5,"playing":false,"speed":0.8999999761581421,"type":"clock","version":0})");
}

// Two kinds of absence meet here: unset next, singing and song are written as null, while the
// entry's unset guest and rival are left out altogether. The rules show HouseRules' own defaults,
// since the test sets none.
TEST(RoomMessages, StateOfAnEmptyStage) {
  RoomState state;
  state.name = "P";
  state.line = {plain_entry()};
  EXPECT_EQ(room_state_message(state),
            R"({"state":{"declined":[],"line":[{"artist":"Dolly","id":3,"lengthMs":161000,"lyrics":"synced",)"
            R"("singer":"Ann","title":"Jolene","uri":"spotify:track:x"}],"name":"P","next":null,)"
            R"("rules":{"noApproval":false,"photos":true,"reactions":true,"songsEach":3,"wishes":true},)"
            R"("singing":null,"song":null,"wishes":[]},"type":"state"})");
}

// The song inside an entry or a wish is flattened, so artist, title and uri stand beside id and
// singer and sort with them. Lucky appears where it is true, in singing and in the wish, and is
// missing from next.
TEST(RoomMessages, StateOfABusyStage) {
  RoomState state;
  state.name = "P";
  Entry battle = plain_entry();
  battle.guest = 9;
  battle.rival = "Bo";
  battle.song.lucky = true;
  state.singing = battle;
  state.next = plain_entry();
  state.song = RoomSong{"Dolly", 161000, "Jolene"};
  state.declined = {Declined{2, 5, "Toxic"}};
  Waiting w{4, 5, "Cy", {6, 7}, Wish{"u", "t", "a", 1, LyricsState::Looking, true}};
  state.wishes = {w};
  EXPECT_EQ(room_state_message(state),
            R"({"state":{"declined":[{"guest":5,"id":2,"title":"Toxic"}],"line":[],"name":"P",)"
            R"("next":{"artist":"Dolly","id":3,"lengthMs":161000,"lyrics":"synced","singer":"Ann","title":"Jolene","uri":"spotify:track:x"},)"
            R"("rules":{"noApproval":false,"photos":true,"reactions":true,"songsEach":3,"wishes":true},)"
            R"("singing":{"artist":"Dolly","guest":9,"id":3,"lengthMs":161000,"lucky":true,"lyrics":"synced","rival":"Bo","singer":"Ann","title":"Jolene","uri":"spotify:track:x"},)"
            R"("song":{"artist":"Dolly","lengthMs":161000,"title":"Jolene"},)"
            R"("wishes":[{"artist":"a","fans":[6,7],"guest":5,"id":4,"lengthMs":1,"lucky":true,"lyrics":"looking","singer":"Cy","title":"t","uri":"u"}]},"type":"state"})");
  // The relay compares state texts to skip repeats.
  RoomState copy = state;
  EXPECT_EQ(room_state_message(copy), room_state_message(state));
}

// The second line has no end, no text and no words, yet writes all its keys, with end_ms as null.
// The space in "Hi " must survive, because the words joined together give the line's text.
TEST(RoomMessages, Lyrics) {
  std::vector<LyricLine> lines = {
      LyricLine{1000, 2500, "Hi there", {LyricWord{1000, "Hi "}, LyricWord{1500, "there"}}},
      LyricLine{3000, std::nullopt, "", {}},
  };
  EXPECT_EQ(room_text_message(lines, 8),
            R"({"text":{"lines":[{"end_ms":2500,"start_ms":1000,"text":"Hi there","words":[{"start_ms":1000,"text":"Hi "},)"
            R"({"start_ms":1500,"text":"there"}]},{"end_ms":null,"start_ms":3000,"text":"","words":[]}],"version":8},"type":"text"})");
}

// Covers each alternative of GuestAnswer and both Took values. The numbers after the answer are
// ask and then guest, so 5, 2 gives "ask":5,"guest":2.
TEST(RoomMessages, AnswersAndFarewell) {
  EXPECT_EQ(room_answer_message(GuestAnswer{std::vector<Wish>{}}, 5, 2), R"({"answer":{"hits":[]},"ask":5,"guest":2,"type":"answer"})");
  EXPECT_EQ(room_answer_message(GuestAnswer{std::vector<Wish>{Wish{"u", "t", "a", 1, LyricsState::Plain, false}}}, 5, 2),
            R"({"answer":{"hits":[{"artist":"a","lengthMs":1,"lyrics":"plain","title":"t","uri":"u"}]},"ask":5,"guest":2,"type":"answer"})");
  EXPECT_EQ(room_answer_message(GuestAnswer{GuestAnswer::Took::Line}, 1, 2), R"({"answer":{"took":"line"},"ask":1,"guest":2,"type":"answer"})");
  EXPECT_EQ(room_answer_message(GuestAnswer{GuestAnswer::Took::Wish}, 1, 2), R"({"answer":{"took":"wish"},"ask":1,"guest":2,"type":"answer"})");
  EXPECT_EQ(room_answer_message(GuestAnswer{GuestProblem::TooMany}, 1, 2),
            R"({"answer":{"problem":"too_many"},"ask":1,"guest":2,"type":"answer"})");
  // The numbers after the name are songs and then singers, so 3, 2 comes out as
  // "singers":2,"songs":3. Without a busiest singer the key stays, as null.
  Recap recap{"P", 3, 2, {Loud{"Ann", 90}}, std::nullopt};
  EXPECT_EQ(room_close_message(recap),
            R"({"recap":{"busiest":null,"loudest":[{"applause":90,"singer":"Ann"}],"name":"P","singers":2,"songs":3},"type":"close"})");
  recap.busiest = Busy{"Ann", 2};
  EXPECT_EQ(json::compact_text(json::to_value(recap)),
            R"({"busiest":{"singer":"Ann","songs":2},"loudest":[{"applause":90,"singer":"Ann"}],"name":"P","singers":2,"songs":3})");
}

}  // namespace
}  // namespace lvx
