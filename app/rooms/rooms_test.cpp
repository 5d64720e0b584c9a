/*
 * Drives the housekeeping cycle by cycle against a fake room and a simulated clock, then checks
 * the calls the room received, the files in the data folder and the log. A typical test opens a
 * party, says what the room will answer, runs cycle() and may advance the clock to make the next
 * look due. An open party takes its photo list from the guests' state, an ended one from a call to
 * the room, and several tests cross from one to the other. The test of a stalled photo uses real
 * threads and real time, and the last test checks the retry formula alone.
 */
#include "app/rooms/rooms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/doors/guests/guests.h"
#include "app/doors/photos.h"
#include "app/doors/recaps.h"
#include "app/records/files.h"
#include "common/log.h"
#include "tests/support/doors/doors_rig.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::DoorsRig;
using testing::jpeg_bytes;
using testing::photo;

class Housekeeping : public ::testing::Test {
 protected:
  // An ended party with one sung song; returns its room code.
  std::string end_a_party(std::string name = "Old") {
    // A test that has started the program itself keeps its store; starting again here would
    // replace what it has set up.
    if (rig.store == nullptr) rig.start();
    EXPECT_EQ(open_doors(*rig.host, name, {}), std::nullopt);
    // Copied while the party is open; after the closing the tests know the room only by this code,
    // both to set its answers and to recognise its calls.
    const std::string code = rig.doors().party->code;
    close_doors(*rig.host);
    return code;
  }
  // Call this after a cycle has set next_look, which is dereferenced unchecked, and before the
  // clock passes it, since a negative difference would wrap in the unsigned result. Fractions of a
  // second are cut off.
  std::uint64_t seconds_to_next_look() {
    DoorsStore& doors = rig.doors();
    // next_look is shared with the housekeeping thread, so even a test reads it under its mutex.
    std::lock_guard lock(doors.rooms.next_mutex);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(*doors.rooms.next_look - rig.rig.sim.clock.now()).count());
  }
  // Goes through the store's own loop step and not housekeeping_cycle, so that the wait between
  // two looks is tested too: a call before the look is due asks an ended party's room nothing.
  void cycle() { rig.doors().doors_loop(); }

  DoorsRig rig;
  LogCapture log;
};

TEST_F(Housekeeping, ClosesTheRoomWithItsRecapOnce) {
  const std::string code = end_a_party();
  rig.room.set_photos(code, {});
  cycle();
  // The order counts: the room is closed with its recap first, then asked for its photos. The
  // empty list leads to no photo calls, so two calls are all there are.
  EXPECT_EQ(rig.room.calls(), (std::vector<std::string>{"close " + code, "photos " + code}));
  ASSERT_EQ(rig.room.close_bodies().size(), 1u);
  EXPECT_NE(rig.room.close_bodies()[0].find("\"name\": \"Old\""), std::string::npos) << rig.room.close_bodies()[0];
  const std::vector<Left> rooms = load_rooms_file(rig.folder);
  ASSERT_EQ(rooms.size(), 1u);
  // The flag is kept in the file and is what stops a second close: the look 600 s later asks for
  // the photos only.
  EXPECT_TRUE(rooms[0].told);
  EXPECT_EQ(seconds_to_next_look(), 600u);

  // Not due again before 600 s; then only the photo list is asked for.
  cycle();
  EXPECT_EQ(rig.room.calls().size(), 2u);
  rig.rig.sim.clock.advance(600s);
  cycle();
  EXPECT_EQ(rig.room.calls().back(), "photos " + code);
  EXPECT_EQ(rig.room.calls().size(), 3u);
}

TEST_F(Housekeeping, FailingCyclesBackOffAndACleanOneResets) {
  const std::string code = end_a_party();
  rig.room.set_photo_list_status(code, 500);
  // A failing photo list is enough to fail the cycle. The wait doubles from 10 s up to 320 s; the
  // next doubling would give 640 s and is held at 600 s.
  for (std::uint64_t expected : {10u, 20u, 40u, 80u, 160u, 320u, 600u, 600u}) {
    cycle();
    EXPECT_EQ(seconds_to_next_look(), expected);
    // Advancing by just the expected wait also shows that a look is due at that very second, not
    // after it; otherwise the next cycle would be skipped and the wait would not change.
    rig.rig.sim.clock.advance(std::chrono::seconds(expected));
  }
  EXPECT_EQ(log.lines().back(), "could not look after an old party: the room answered 500 Internal Server Error");
  rig.room.set_photos(code, {});
  cycle();
  // The counter has to be checked as well, because the wait after a clean cycle and the longest
  // wait after failures are both 600 s.
  EXPECT_EQ(rig.doors().rooms.failures.load(), 0u);
  EXPECT_EQ(seconds_to_next_look(), 600u);
}

TEST_F(Housekeeping, AFailedCloseFailsTheCycleUnlessTheRoomIsGone) {
  const std::string code = end_a_party();
  rig.room.set_close_status(503);
  rig.room.set_photos(code, {});
  cycle();
  // The photo list was fine, so it is the refused close alone that brings the next look forward
  // from 600 s to 10 s.
  EXPECT_EQ(seconds_to_next_look(), 10u);
  // Left untold, the room gets its close call again at the next look.
  EXPECT_FALSE(load_rooms_file(rig.folder)[0].told);

  rig.rig.sim.clock.advance(10s);
  // A room that the relay no longer has cannot take a recap, so its entry is dropped although it
  // was never told.
  rig.room.set_room_gone(code);
  cycle();
  EXPECT_TRUE(load_rooms_file(rig.folder).empty());
}

TEST_F(Housekeeping, ARoomIsForgottenEightDaysAfterItsPartyEnded) {
  end_a_party();
  const auto ended = rig.rig.sim.clock.wall_now();
  // Eight days are 8 × 86'400 = 691'200 s. One second less must keep the room, and the full count
  // must drop it.
  rig.rig.sim.clock.set_wall(ended + 691'199s);
  cycle();
  EXPECT_EQ(load_rooms_file(rig.folder).size(), 1u);
  rig.rig.sim.clock.set_wall(ended + 691'200s);
  // The age of a room goes by the wall clock, but the next look goes by clock.now(), so setting
  // the wall clock alone would not make this cycle due.
  rig.rig.sim.clock.advance(600s);
  cycle();
  EXPECT_TRUE(load_rooms_file(rig.folder).empty());
}

TEST_F(Housekeeping, PhotosOfALeftRoomArriveAndAreNeverDeletedByTheRoom) {
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "Quiet", {}), std::nullopt);
  const std::string code = rig.doors().party->code;
  // The room has not listed photo 5 yet. The removal is remembered by its number and must still
  // hold when the list arrives after the party.
  photo_remove(*rig.host, 5);  // the host took this one away during the party
  close_doors(*rig.host);
  EXPECT_TRUE(load_parties_file(rig.folder).empty());  // nothing happened yet

  // One list with four fates: 3 arrives, 4 fails at the relay, 5 was taken away by the host and 6
  // arrives but is no photo. The log line about 6 shows that the failure of 4 did not end the
  // fetching.
  rig.room.set_photos(code, {photo(3, 1), photo(4, 1), photo(5, 2), photo(6, 2)});
  rig.room.set_photo(3, jpeg_bytes());
  rig.room.fail_photo(4, 500);
  rig.room.set_photo(5, jpeg_bytes());
  rig.room.set_photo(6, "not a jpeg");
  cycle();
  const auto folder = rig.party_folder("Quiet");
  EXPECT_EQ(list_photo_ids(folder), std::vector<std::uint32_t>{3});
  EXPECT_EQ(log.lines().back(), "could not look after an old party: not a photo");
  for (const std::string& call : rig.room.calls()) EXPECT_NE(call, "photo " + code + " 5");
  // The photo made a past party of it, with its recap and no songs.
  const std::vector<PastParty> past = load_parties_file(rig.folder);
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0].recap.name, "Quiet");

  // An empty list, and then a failing one, delete nothing.
  rig.room.set_photos(code, {});
  // 600 s is enough whatever the last cycle came to, since a failing one waits no longer than a
  // clean one.
  rig.rig.sim.clock.advance(600s);
  cycle();
  rig.room.set_photo_list_status(code, 500);
  rig.rig.sim.clock.advance(600s);
  cycle();
  EXPECT_EQ(list_photo_ids(folder), std::vector<std::uint32_t>{3});
}

TEST_F(Housekeeping, TheOpenPartysPhotosFollowItsRoom) {
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "Now", {}), std::nullopt);
  DoorsStore& doors = rig.doors();
  const std::string code = doors.party->code;
  const auto folder = rig.party_folder("Now");
  rig.room.set_photo(1, jpeg_bytes());
  rig.room.set_photo(2, jpeg_bytes());
  // shared_photos is still without a value here, which is not the same as an empty list: there is
  // nothing to fetch and nothing to compare the folder with.
  cycle();
  EXPECT_TRUE(list_photo_ids(folder).empty());  // the room sent no list yet
  {
    // The guests' state is shared between threads, so the list is set under its mutex. The lock
    // ends with the block, before the cycle runs and needs it.
    std::lock_guard lock(doors.guests_mutex);
    doors.guests.shared_photos = std::vector<Photo>{photo(1, 7), photo(2, 8)};
  }
  // The clock has not moved since the cycle above, so the open party's photos are looked after on
  // each pass and do not wait for the 600 s of the left rooms.
  cycle();
  EXPECT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{1, 2}));
  ASSERT_TRUE(doors.doors_view());
  EXPECT_EQ(doors.doors_view()->photos.size(), 2u);
  EXPECT_EQ(doors.guest_photo(8), 2u);

  // The host's removal deletes the file, hides it and never fetches it again.
  photo_remove(*rig.host, 2);
  // The room's list still names photo 2, so this cycle would fetch it again if the removal were
  // not remembered.
  cycle();
  EXPECT_EQ(list_photo_ids(folder), std::vector<std::uint32_t>{1});
  EXPECT_EQ(doors.doors_view()->photos.size(), 1u);
  EXPECT_EQ(doors.guest_photo(8), std::nullopt);

  // A failed fetch waits 10 s before the next try.
  {
    std::lock_guard lock(doors.guests_mutex);
    doors.guests.shared_photos->push_back(photo(9, 7));
  }
  rig.room.fail_photo(9, 404);
  cycle();
  EXPECT_EQ(log.lines().back(), "a photo could not be fetched: the room answered 404 Not Found");
  // The photo could be had from now on, so only the wait keeps it away: 9 s after the failure it
  // is not asked for, at 9 + 2 = 11 s it is.
  rig.room.set_photo(9, jpeg_bytes());
  rig.rig.sim.clock.advance(9s);
  cycle();
  EXPECT_FALSE(photo_exists(folder, 9));
  rig.rig.sim.clock.advance(2s);
  cycle();
  EXPECT_TRUE(photo_exists(folder, 9));
}

TEST_F(Housekeeping, APhotoTheOpenRoomNoLongerListsLeavesTheParty) {
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "Now", {}), std::nullopt);
  DoorsStore& doors = rig.doors();
  const std::string code = doors.party->code;
  const auto folder = rig.party_folder("Now");
  // Replaces the whole list, as a new one from the room would; the photos missing from it are the
  // ones that count as taken back.
  const auto room_lists = [&](std::vector<Photo> photos) {
    std::lock_guard lock(doors.guests_mutex);
    doors.guests.shared_photos = std::move(photos);
  };
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) rig.room.set_photo(id, jpeg_bytes());
  room_lists({photo(1, 7), photo(2, 8), photo(3, 7)});
  cycle();
  ASSERT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{1, 2, 3}));

  // A guest took photo 2 back.
  room_lists({photo(1, 7), photo(3, 7)});
  cycle();
  EXPECT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{1, 3}));

  // An empty list deletes nothing; a list whose new photo fails to arrive still counts.
  room_lists({});
  cycle();
  EXPECT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{1, 3}));
  // The failure of photo 4 must not hold up the comparison: photo 1 is no longer listed and goes,
  // photo 3 is listed and stays.
  rig.room.fail_photo(4, 500);
  room_lists({photo(3, 7), photo(4, 9)});
  cycle();
  EXPECT_EQ(list_photo_ids(folder), std::vector<std::uint32_t>{3});

  // The recap and the past party count only what the room still held.
  close_doors(*rig.host);
  // The recap is built at the closing from what is left in the folder, so photos 1 and 2, which
  // had arrived earlier, are not in it.
  ASSERT_TRUE(doors.recap_view());
  EXPECT_EQ(doors.recap_view()->photos, std::vector<std::uint32_t>{3});
  EXPECT_EQ(past_party_rows(*rig.host).at(0).photos, 1u);

  // Once the party is over, the room's list no longer deletes.
  rig.room.set_photos(code, {photo(4, 9)});
  rig.room.set_photo(4, jpeg_bytes());
  // The list names only photo 4, yet 3 stays. Photo 4 failed a moment ago and the clock has not
  // moved, so the look after an ended party does not sit out the 10 s of the open one.
  cycle();
  EXPECT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{3, 4}));
}

TEST_F(Housekeeping, APhotoTakenAwayJustBeforeTheDoorsCloseNeverReachesTheStage) {
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "Now", {}), std::nullopt);
  DoorsStore& doors = rig.doors();
  const std::string code = doors.party->code;
  {
    std::lock_guard lock(doors.guests_mutex);
    doors.guests.shared_photos = std::vector<Photo>{photo(1, 7), photo(2, 8)};
  }
  rig.room.set_photo(1, jpeg_bytes());
  rig.room.fail_photo(2, 500);
  cycle();  // photo 2 failed: the next fetch waits 10 s
  photo_remove(*rig.host, 1);
  // No cycle runs between the removal and the closing, so the closing itself has to leave photo 1
  // out. Photo 2 never arrived, which makes the recap's list empty.
  close_doors(*rig.host);
  ASSERT_TRUE(doors.recap_view());
  EXPECT_TRUE(doors.recap_view()->photos.empty());

  // The room still offers both photos. Photo 2 is a late arrival and welcome, while the host's
  // removal of photo 1 outlives the party.
  rig.room.set_photos(code, {photo(1, 7), photo(2, 8)});
  rig.room.set_photo(2, jpeg_bytes());
  cycle();
  EXPECT_EQ(list_photo_ids(rig.party_folder("Now")), std::vector<std::uint32_t>{2});
  EXPECT_EQ(past_party_rows(*rig.host).at(0).photos, 1u);
}

TEST_F(Housekeeping, WithoutAHostKeyNothingHappensAndAnUnreadableKeyIsSaidOnce) {
  DoorsStore& doors = rig.start();
  // The room is put into the list by hand and dated now, so that there is something to look after
  // while no host key is stored.
  doors.rooms.rooms.push_back(Left{"abcdefghijk2", 1, "F", rig.doors().unix_now(), Recap{}, false, {}});
  cycle();
  EXPECT_TRUE(rig.room.calls().empty());

  rig.rig.sim.secrets.put_unreadable("guests-host-key");
  cycle();
  cycle();
  EXPECT_TRUE(rig.room.calls().empty());
  // Two cycles met the unreadable key but gave one line, and the cycle with no key at all gave
  // none: a missing key is not a fault.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("the host key could not be read: ", 0), 0u) << log.lines()[0];
}

TEST_F(Housekeeping, APastPartyThatCouldNotBeSavedIsSavedLater) {
  DoorsStore& doors = rig.start();
  // A folder with something in it stands where the file belongs, so the save fails without any
  // change of permissions.
  std::filesystem::create_directories(rig.folder / "parties.json" / "in-the-way");
  save_past_party(doors, PastParty{5, "F", Recap{}, {}});
  EXPECT_EQ(log.lines().size(), 1u);
  std::filesystem::remove_all(rig.folder / "parties.json");
  // Nothing new has happened to the party; the cycle finds it still unsaved in memory and writes
  // it.
  cycle();
  EXPECT_EQ(load_parties_file(rig.folder).size(), 1u);
}

TEST_F(Housekeeping, ARoomNamedByAPartyFileThatNoLongerReadsIsClosed) {
  DoorsStore& first = rig.start();
  // The stores started below need a host key, since without one the housekeeping would not call
  // the room and the close could not be seen.
  rig.store_key();
  ASSERT_EQ(open_doors(*rig.host, "Cut short \u00e9t\u00e9", {}), std::nullopt);
  const OpenParty party = *first.party;
  host_tick_and_save(*rig.host);
  const std::string whole = write_party(party);
  struct Case {
    std::size_t keep;  // bytes of the saved file left after a crash
    bool room_known;
  };
  // The code stands first, so any cut after it still names the room; a number counts only
  // when the text goes on after it.
  const std::size_t after_code = whole.find(party.code) + party.code.size() + 1;
  const std::size_t after_opened = whole.find("\"folder\"");
  // In UTF-8 the letter takes two bytes, so one byte past its start leaves an invalid sequence at
  // the end. The code before it must still be found.
  const std::size_t inside_a_letter = whole.find("\u00e9") + 1;  // half of a two-byte character
  // The cuts move towards the end of the file: nothing, three characters of the code, the whole
  // code, half a letter of the name, everything up to the folder, and all but the last byte. What
  // can be recovered grows along the way.
  const Case cases[] = {{0, false},           {whole.find(party.code) + 3, false}, {after_code, true},
                        {inside_a_letter, true}, {after_opened, true},             {whole.size() - 1, true}};
  for (const Case& c : cases) {
    rig.room.set_photos(party.code, {});
    {
      // Binary mode and truncation make the file hold exactly the kept bytes, whatever the case
      // before it left there.
      std::ofstream out(rig.folder / "party.json", std::ios::binary | std::ios::trunc);
      out << whole.substr(0, c.keep);
    }
    // Otherwise the room saved by the case before would be found, and a cut that names no room
    // would seem to.
    std::filesystem::remove(rig.folder / "rooms.json");
    // The fake room keeps its calls over the cases, so this count is the index of the first call
    // made in this one.
    const std::size_t calls = rig.room.calls().size();
    rig.start();
    EXPECT_FALSE(rig.doors().party) << c.keep;
    const std::vector<Left> rooms = load_rooms_file(rig.folder);
    if (!c.room_known) {
      EXPECT_TRUE(rooms.empty()) << c.keep;
      continue;
    }
    ASSERT_EQ(rooms.size(), 1u) << c.keep;
    EXPECT_EQ(rooms[0].code, party.code);
    // A name that was cut falls back to the default, a cut opening time to now, and the folder to
    // the name. For the cut inside the letter, keep equals inside_a_letter, so the default is
    // expected.
    EXPECT_EQ(rooms[0].recap.name, c.keep > inside_a_letter ? party.name : "Tonight at ours") << c.keep;
    EXPECT_EQ(rooms[0].opened, c.keep >= after_opened ? party.opened : rig.doors().unix_now()) << c.keep;
    EXPECT_EQ(rooms[0].folder, rooms[0].recap.name) << c.keep;
    EXPECT_FALSE(rooms[0].told);
    cycle();
    ASSERT_GT(rig.room.calls().size(), calls);
    EXPECT_EQ(rig.room.calls()[calls], "close " + party.code) << c.keep;
    EXPECT_TRUE(load_rooms_file(rig.folder).at(0).told);
  }
}

TEST_F(Housekeeping, AFailingDiskIsToldOnceAMinuteNotEverySecond) {
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "First", {}), std::nullopt);
  // One sung song makes the party worth keeping; a party in which nothing happened leaves no past
  // party and so nothing to save.
  rig.doors().record_sung({Sung{"Ana", "Song", "Artist", 80, false}});
  std::filesystem::create_directories(rig.folder / "parties.json" / "in-the-way");
  close_doors(*rig.host);
  ASSERT_EQ(open_doors(*rig.host, "Second", {}), std::nullopt);
  // The file has to go first, as a folder cannot be created under a name that a file still holds.
  std::filesystem::remove(rig.folder / "party.json");
  std::filesystem::create_directories(rig.folder / "party.json" / "in-the-way");
  photo_remove(*rig.host, 3);  // the open party changed and must be saved

  // Two and a half minutes of save ticks and housekeeping cycles, each once a second.
  for (int second = 0; second < 150; ++second) {
    host_tick_and_save(*rig.host);
    cycle();
    rig.rig.sim.clock.advance(1s);
  }
  // The colon in the text asked for matters: it keeps the lines about the party that is over from
  // counting as lines about the open one.
  auto said = [&](const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
      if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
  };
  EXPECT_EQ(said("could not save the party: "),
            (std::vector<std::string>{"could not save the party: Is a directory",
                                      "could not save the party: Is a directory (59 more times)",
                                      "could not save the party: Is a directory (59 more times)"}));
  const std::vector<std::string> over = said("could not save the party that is over: ");
  ASSERT_EQ(over.size(), 3u);
  EXPECT_EQ(over[1], "could not save the party that is over: Is a directory (60 more times)");  // one at the closing

  // Once the disk is back, both files are written and a new fault is told at once.
  std::filesystem::remove_all(rig.folder / "party.json");
  std::filesystem::remove_all(rig.folder / "parties.json");
  host_tick_and_save(*rig.host);
  cycle();
  EXPECT_EQ(load_party_file(rig.folder), rig.doors().party);
  EXPECT_EQ(load_parties_file(rig.folder).size(), 1u);
  std::filesystem::remove(rig.folder / "party.json");
  std::filesystem::create_directories(rig.folder / "party.json" / "in-the-way");
  photo_remove(*rig.host, 4);
  host_tick_and_save(*rig.host);
  // Three lines from before and one new. Only 30 s have passed since the last, so it is the save
  // that worked in between that lets the new fault be told at once.
  EXPECT_EQ(said("could not save the party: ").size(), 4u);
}

TEST_F(Housekeeping, APhotoRefusedForWhatItHoldsIsNotFetchedAgainForThatParty) {
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "Now", {}), std::nullopt);
  const std::string code = rig.doors().party->code;
  rig.room.connect();
  rig.room.deliver(FromRoom{FromRoom::Photos{{photo(5, 1), photo(6, 1), photo(7, 1)}}});
  (void)guest_message(*rig.host, [](Host&) { return View{}; });
  rig.room.set_photo(5, "GIF89a");                   // not a photo
  rig.room.set_photo(6, jpeg_bytes(2'000'001));      // too big
  rig.room.fail_photo(7, 502);                       // the relay's trouble: tried again
  auto fetched = [&](std::uint32_t id) {
    const std::string call = "photo " + code + " " + std::to_string(id);
    const auto calls = rig.room.calls();
    return std::count(calls.begin(), calls.end(), call);
  };
  for (int i = 0; i < 3; ++i) {
    cycle();
    // 11 s is more than the 10 s a failed photo waits, so each of the three cycles is free to try
    // again. Photo 7 is asked for three times, the refused 5 and 6 once.
    rig.rig.sim.clock.advance(11s);
  }
  EXPECT_EQ(fetched(5), 1);
  EXPECT_EQ(fetched(6), 1);
  EXPECT_EQ(fetched(7), 3);
  // Nor once the party is over and its room is looked after.
  rig.room.set_photos(code, {photo(5, 1), photo(6, 1)});
  close_doors(*rig.host);
  cycle();
  EXPECT_EQ(fetched(5), 1);
  EXPECT_EQ(fetched(6), 1);
  EXPECT_TRUE(list_photo_ids(rig.party_folder("Now")).empty());
}

TEST(PhotoFetching, AStalledPhotoHoldsUpNeitherTheCloseCallNorThePastParty) {
  DoorsRig rig;
  LogCapture log;
  // Fetches run as in the program, each on a thread of its own.
  rig.rig.open_doors = [&](const std::filesystem::path& data) -> std::unique_ptr<DoorsPart> {
    DoorsDeps deps = rig.deps();
    deps.run_photo_fetch = {};
    return open_doors_with_housekeeping(data, std::move(deps));
  };
  rig.start();
  ASSERT_EQ(open_doors(*rig.host, "Now", {}), std::nullopt);
  const std::string code = rig.doors().party->code;
  rig.room.connect();
  // Photo 2 stands ahead of the one that will stall, so its arrival does not depend on anything
  // behind the stall.
  rig.room.deliver(FromRoom{FromRoom::Photos{{photo(2, 1), photo(1, 1)}}});
  (void)guest_message(*rig.host, [](Host&) { return View{}; });
  rig.room.set_photos(code, {photo(2, 1), photo(1, 1)});
  rig.room.set_photo(1, jpeg_bytes());
  rig.room.set_photo(2, jpeg_bytes());
  rig.room.stall_photo(1);
  // The fetches run in real time, which the simulated clock does not follow, so this polls every 2
  // ms for up to 5 s. The condition is asked once more at the end and that answer is returned, so
  // running out of time shows as false.
  auto wait_for = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return condition();
  };
  const std::string stalled_end = "photo " + code + " 1 ended";
  auto has_call = [&](const std::string& call) {
    const auto calls = rig.room.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };

  rig.doors().doors_loop();  // photo 2 arrives, photo 1 stalls
  ASSERT_TRUE(wait_for([&] { return photo_exists(rig.party_folder("Now"), 2); }));
  close_doors(*rig.host);
  rig.doors().doors_loop();
  // The room was closed and the party kept while photo 1 still hangs.
  EXPECT_TRUE(has_call("close " + code));
  // The fake room notes the end of a stalled call, so the missing entry proves that the closing
  // and the saving did not wait for the photo.
  EXPECT_FALSE(has_call(stalled_end));
  ASSERT_EQ(past_party_rows(*rig.host).size(), 1u);
  EXPECT_EQ(load_parties_file(rig.folder).size(), 1u);

  rig.room.release_stalled();
  ASSERT_TRUE(wait_for([&] { return photo_exists(rig.party_folder("Now"), 1); }));
  // The file can be there before its fetch has finished its last steps, so the test also waits
  // until nothing runs for this room before it lets a cycle count the photos.
  ASSERT_TRUE(wait_for([&] { return !rig.doors().photo_fetches.running(code); }));
  rig.doors().doors_loop();
  EXPECT_EQ(past_party_rows(*rig.host).at(0).photos, 2u);
}

TEST(RoomsRetry, DoublesFromTenToSixHundred) {
  const std::uint64_t expected[] = {10, 20, 40, 80, 160, 320, 600, 600, 600};
  for (std::uint32_t n = 0; n < 9; ++n) EXPECT_EQ(rooms_retry_seconds(n), expected[n]);
  // A very large count must still give the longest wait; doubling without a limit would overflow
  // long before.
  EXPECT_EQ(rooms_retry_seconds(4'000'000'000u), 600u);
}

}  // namespace
}  // namespace lvx
