/*
 * Drives the wish functions against a scripted party and checks both what the guest is told and
 * what is left in the lists. The fixture opens a party and makes 300 numbered songs known. A test
 * then sends wishes through guest_wish, reads the last answer back from the room, and looks
 * directly into the waiting list, the declined list and the line. Tests that need other house
 * rules open the party again or change the rules while it is open.
 */
#include "app/wishes/wishes.h"

#include <gtest/gtest.h>

#include "app/lineup/lineup.h"
#include "tests/support/doors/doors_rig.h"

namespace lvx {
namespace {

using testing::DoorsRig;

// The same number gives the same uri, so wishing for a number twice is a duplicate.
Wish song(int n) {
  return Wish{"spotify:track:" + std::to_string(n), "Song " + std::to_string(n), "Artist", 180'000, LyricsState::Synced, false};
}

class Wishes : public ::testing::Test {
 protected:
  void SetUp() override { open({}); }

  void open(HouseRules rules) {
    // A fresh party each time: the one opened before is stored and would be found again.
    std::filesystem::remove(rig.folder / "party.json");
    rig.start();
    ASSERT_EQ(open_doors(*rig.host, "P", rules), std::nullopt);
    rig.room.peer().set_connected(true);
    std::vector<Wish> found;
    // Wishes can name songs 0 to 299; a uri that was not remembered is refused as unknown.
    for (int n = 0; n < 300; ++n) found.push_back(song(n));
    remember_found_songs(*rig.host, found);
  }
  // The answer the guest got, as its JSON object.
  std::string wish(std::uint32_t guest, int n, std::string name = "Ana") {
    guest_wish(*rig.host, guest, 77, name, song(n).uri);
    const auto answers = rig.room.sent("answer");
    if (answers.empty()) return "(none)";
    const std::string& last = answers.back();
    // The key with its quotes and colon is 9 characters long, so from points at the opening brace.
    // The cut ends at the first closing brace, which works only while the answer holds no nested
    // object.
    const auto from = last.find("\"answer\":") + 9;
    return last.substr(from, last.find('}', from) - from + 1);
  }
  // The party's own list, not a copy: a test can plant fans in it as well as read it, but must not
  // keep a reference across open.
  std::vector<Waiting>& waiting() { return rig.doors().party->wishes.waiting; }
  std::size_t line_size() { return host().line_state->locked([](LineData& d) { return d.line.size(); }); }
  Host& host() { return *rig.host; }

  DoorsRig rig;
};

TEST_F(Wishes, EachRefusalHasItsReason) {
  EXPECT_EQ(wish(1, 1), R"({"took":"wish"})");
  EXPECT_EQ(wish(1, 1), R"({"problem":"already"})");
  EXPECT_EQ(wish(2, 1), R"({"took":"wish"})");
  // The song was waiting already, so guest 2 becomes a fan of guest 1's wish instead of adding a
  // second one.
  EXPECT_EQ(waiting()[0].fans, std::vector<std::uint32_t>{2});
  EXPECT_EQ(wish(2, 1), R"({"problem":"already"})");

  guest_wish(host(), 1, 1, "Ana", "spotify:track:nobody-found-this");
  EXPECT_NE(rig.room.sent("answer").back().find(R"("problem":"unknown")"), std::string::npos);

  // Two waiting and one in the line make three: the limit, but joining as a fan is free.
  EXPECT_EQ(wish(1, 2), R"({"took":"wish"})");
  ASSERT_TRUE(host().line_state->line_add("Ana", 1u, song(3)));
  EXPECT_EQ(wish(1, 4), R"({"problem":"too_many"})");
  EXPECT_EQ(wish(3, 5), R"({"took":"wish"})");
  EXPECT_EQ(wish(1, 5), R"({"took":"wish"})");
  // A song in the line already.
  EXPECT_EQ(wish(4, 3), R"({"problem":"already"})");

  HouseRules closed;
  closed.wishes = false;
  set_house_rules(host(), closed);
  EXPECT_EQ(wish(5, 6), R"({"problem":"paused"})");
}

TEST_F(Wishes, TheWaitingListHoldsAHundred) {
  // Each wish comes from a different guest, 100 to 199, because a single guest would be stopped by
  // the limit of three first.
  for (std::uint32_t g = 0; g < 100; ++g) {
    ASSERT_EQ(wish(100 + g, static_cast<int>(g)), R"({"took":"wish"})");
  }
  EXPECT_EQ(wish(1, 150), R"({"problem":"full"})");
  // Song 5 waits already, so this only adds a fan and a full list still accepts it.
  EXPECT_EQ(wish(1, 5), R"({"took":"wish"})");
  EXPECT_EQ(waiting().size(), 100u);
}

TEST_F(Wishes, WithoutApprovalAWishGoesStraightIntoTheLine) {
  HouseRules rules;
  rules.noApproval = true;
  rules.songsEach = 10;
  open(rules);
  EXPECT_EQ(wish(1, 1, "  Ana   Bo  "), R"({"took":"line"})");
  const Entry entry = host().line_state->locked([](LineData& d) { return d.line.back(); });
  EXPECT_EQ(entry.singer, "Ana Bo");
  EXPECT_EQ(entry.guest, 1u);
  // Added without a guest, straight to the line, until it holds kLineLimit songs.
  for (int n = 0; line_size() < kLineLimit; ++n) ASSERT_TRUE(host().line_state->line_add("X", std::nullopt, song(200 + n)));
  EXPECT_EQ(wish(2, 2), R"({"problem":"full"})");
  EXPECT_TRUE(waiting().empty());
}

TEST_F(Wishes, VotesAndWithdrawals) {
  wish(1, 1);
  const std::uint64_t id = waiting()[0].id;
  vote_wish(host(), id, 1, true);  // the owner's own vote adds nothing
  EXPECT_TRUE(waiting()[0].fans.empty());
  // Planted with guest 2 twice: taking the vote back must remove both copies and leave only guest
  // 3.
  waiting()[0].fans = {2, 3, 2};
  vote_wish(host(), id, 2, false);
  EXPECT_EQ(waiting()[0].fans, std::vector<std::uint32_t>{3});
  vote_wish(host(), id, 4, true);
  EXPECT_EQ(waiting()[0].fans, (std::vector<std::uint32_t>{3, 4}));
  drop_wish(host(), id, 3);  // only the owner withdraws
  EXPECT_EQ(waiting().size(), 1u);
  drop_wish(host(), id, 1);
  EXPECT_TRUE(waiting().empty());
}

TEST_F(Wishes, ApprovingAndDeclining) {
  wish(1, 1, "Ana");
  wish(2, 2, "Bo");
  const std::uint64_t first = waiting()[0].id;
  EXPECT_TRUE(wish_approve(host(), first));
  EXPECT_EQ(line_size(), 1u);
  // An id that is not waiting also gives true, since false is kept for a full line.
  EXPECT_TRUE(wish_approve(host(), 999));

  for (int n = 0; line_size() < kLineLimit; ++n) ASSERT_TRUE(host().line_state->line_add("X", std::nullopt, song(200 + n)));
  wish(3, 3, "Cy");
  const std::uint64_t third = waiting().back().id;
  EXPECT_FALSE(wish_approve(host(), third));
  // Bo's wish was ahead of this one; the failed approval puts it back at the front, not in its old
  // place.
  EXPECT_EQ(waiting().front().id, third);

  // Songs 10 to 40 make 31 declines for a list of 30, so the oldest, Song 10, drops out and Song
  // 11 comes first.
  for (int n = 10; n < 41; ++n) {
    wish(static_cast<std::uint32_t>(n), n);
    wish_decline(host(), waiting().back().id);
  }
  const auto& declined = rig.doors().party->wishes.declined;
  ASSERT_EQ(declined.size(), 30u);
  EXPECT_EQ(declined.front().title, "Song 11");
  EXPECT_EQ(declined.back().title, "Song 40");
}

TEST_F(Wishes, RemovingAGuestTakesEverythingOfTheirsAway) {
  wish(1, 1);
  wish(2, 2);
  wish(1, 2);  // a fan of guest 2's wish
  wish(1, 3);
  wish_decline(host(), waiting().back().id);
  ASSERT_TRUE(host().line_state->line_add("Ana", 1u, song(4)));
  // Forgets what was sent so far, so the remove message checked below can only come from
  // guest_remove.
  rig.room.clear_sent();

  guest_remove(host(), 1);
  // What stays is guest 2's wish for song 2, without guest 1 among its fans.
  EXPECT_EQ(waiting().size(), 1u);
  EXPECT_TRUE(waiting()[0].fans.empty());
  EXPECT_TRUE(rig.doors().party->wishes.declined.empty());
  EXPECT_EQ(line_size(), 0u);
  EXPECT_EQ(rig.doors().party->removed_guests, std::vector<std::uint32_t>{1});
  EXPECT_EQ(rig.room.sent("remove"), std::vector<std::string>{R"({"guest":1,"type":"remove"})"});
}

}  // namespace
}  // namespace lvx
