// One whole party on the fakes and a manual clock, told in order: the doors open, guests
// join and wish, the host approves and declines and sends one guest away, a turn is sung,
// the doors close, the housekeeping closes the room and copies its photos (retrying after
// the relay failed), and a restart finds everything as it was left.

#include <gtest/gtest.h>

#include "app/doors/guests/guests.h"
#include "app/doors/photos.h"
#include "app/doors/recaps.h"
#include "app/host/view.h"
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
using testing::jpeg_bytes;
using testing::photo;

Wish found(const std::string& id) { return Wish{"spotify:track:" + id, "Song " + id, "Artist", 200'000, LyricsState::Synced, false}; }

TEST(PartyStory, FromOpeningTheDoorsToARestartAfterwards) {
  DoorsRig rig;
  LogCapture log;
  rig.start();
  Host& host = *rig.host;
  const auto pass = [&] { return guest_message(host, host_view); };
  const auto answers = [&] { return rig.room.sent("answer"); };

  // The doors open and the room link connects.
  ASSERT_EQ(open_doors(host, "Friday", {}), std::nullopt);
  const OpenParty opened = *rig.doors().party;
  rig.room.connect();
  rig.room.deliver(FromRoom{FromRoom::Guests{{guest(1, "Ana"), guest(2, "Bo"), guest(3, "Cy")}}});
  pass();
  EXPECT_EQ(rig.room.sent("state").size(), 1u);
  EXPECT_EQ(rig.doors().guests_here(), 3u);

  // They search, and wish for what they found.
  rig.room.deliver(FromRoom{FromRoom::Search{1, 1, "song"}});
  pass();
  const std::optional<GuestSearch> asked = rig.doors().guest_searches().receive();
  ASSERT_TRUE(asked);
  remember_found_songs(host, {found("a"), found("b"), found("c")});
  rig.room.deliver(FromRoom{FromRoom::Wish{1, "Ana", 2, found("a").uri}});
  rig.room.deliver(FromRoom{FromRoom::Wish{2, "Bo", 3, found("a").uri}});   // a fan of Ana's wish
  rig.room.deliver(FromRoom{FromRoom::Wish{2, "Bo", 4, found("b").uri}});
  rig.room.deliver(FromRoom{FromRoom::Wish{3, "Cy", 5, found("c").uri}});
  rig.room.deliver(FromRoom{FromRoom::Wish{3, "Cy", 6, "spotify:track:zzz"}});  // never found
  pass();
  const auto given = answers();
  ASSERT_EQ(given.size(), 5u);
  EXPECT_NE(given[4].find(R"("problem":"unknown")"), std::string::npos);
  const auto& waiting = rig.doors().party->wishes.waiting;
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[0].fans, std::vector<std::uint32_t>{2});

  // The host approves Ana's, declines Bo's and sends Cy away; Cy keeps sending.
  EXPECT_TRUE(wish_approve(host, waiting[0].id));
  wish_decline(host, rig.doors().party->wishes.waiting[0].id);
  guest_remove(host, 3);
  rig.room.deliver(FromRoom{FromRoom::Guests{{guest(1, "Ana"), guest(2, "Bo"), guest(3, "Cy")}}});
  rig.room.deliver(FromRoom{FromRoom::Wish{3, "Cy", 7, found("b").uri}});
  rig.room.deliver(FromRoom{FromRoom::React{ReactionKind::heart}});
  const auto reactions = pass();
  EXPECT_EQ(reactions, (RoomReactions{1, {ReactionKind::heart}}));
  EXPECT_EQ(rig.doors().guests_here(), 2u);
  EXPECT_TRUE(rig.doors().party->wishes.waiting.empty());
  EXPECT_EQ(answers().size(), 5u);  // Cy got no answer
  const std::vector<Entry> line = host.line_state->entries_ahead();
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].singer, "Ana");

  // Ana sings most of her song and the doors close while it plays.
  host.line_state->locked([&](LineData& d) {
    d.show = ShowSinging{"Song a", line[0], rig.rig.sim.clock.now(), 150'000, 200'000};
    d.line.clear();
  });
  rig.room.deliver(FromRoom{FromRoom::Photos{{photo(11, 1), photo(12, 2)}}});
  pass();
  close_doors(host);
  ASSERT_TRUE(rig.room.peer(0).farewell());
  ASSERT_TRUE(rig.doors().recap_view());
  EXPECT_EQ(rig.doors().recap_view()->recap.songs, 1u);

  // The housekeeping closes the room; the relay fails once, then the photos arrive.
  rig.room.set_photo_list_status(opened.code, 502);
  rig.doors().doors_loop();
  EXPECT_EQ(log.lines().back(), "could not look after an old party: the room answered 502 Bad Gateway");
  rig.room.set_photos(opened.code, {photo(11, 1), photo(12, 2)});
  rig.room.set_photo(11, jpeg_bytes());
  rig.room.set_photo(12, jpeg_bytes());
  rig.rig.sim.clock.advance(10s);
  rig.doors().doors_loop();
  EXPECT_EQ(list_photo_ids(rig.party_folder("Friday")), (std::vector<std::uint32_t>{11, 12}));
  ASSERT_EQ(rig.room.close_bodies().size(), 1u);
  host_tick_and_save(host);

  // A restart finds the party over, its room told and its photos counted.
  rig.start();
  EXPECT_FALSE(rig.doors().party);
  const std::vector<PastPartyRow> rows = past_party_rows(*rig.host);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].opened, opened.opened);
  EXPECT_EQ(rows[0].photos, 2u);
  EXPECT_EQ(rows[0].recap.name, "Friday");
  EXPECT_EQ(rows[0].recap.songs, 1u);
  const std::vector<Left> rooms = load_rooms_file(rig.folder);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_TRUE(rooms[0].told);
  EXPECT_EQ(load_party_file(rig.folder), std::nullopt);
  recap_show(*rig.host, opened.opened);
  EXPECT_EQ(rig.doors().recap_view()->photos, (std::vector<std::uint32_t>{11, 12}));
}

}  // namespace
}  // namespace lvx
