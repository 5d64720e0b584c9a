/*
 * Exercises the doors from the name of a party to its photo files, with simulated clock, secrets
 * and room links but real files in the rig's folder. Many tests read those files back after a
 * step, because they are what the next start will find. Starting the rig a second time stands for
 * a restart of the program. The party's file is brought up to date by host_tick_and_save, while
 * the lists of rooms and past parties are written during the closing itself.
 */
#include "app/doors/doors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "app/doors/photos.h"
#include "app/doors/recaps.h"
#include "app/host/party.h"
#include "app/lineup/lineup.h"
#include "app/records/files.h"
#include "app/records/safe_names.h"
#include "common/log.h"
#include "tests/support/doors/doors_rig.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::DoorsRig;

TEST(PartyName, IsCleanedAndBounded) {
  EXPECT_EQ(clean_party_name("   \t "), "Tonight at ours");
  EXPECT_EQ(clean_party_name("  Ana's \n  party  "), "Ana's party");
  EXPECT_EQ(clean_party_name(std::string(45, 'x')), std::string(40, 'x'));
  // Each é takes two bytes in UTF-8, so a limit counted in bytes would stop at 20 of them instead
  // of 40.
  EXPECT_EQ(clean_party_name("ééééééééééééééééééééééééééééééééééééééééééé"), "éééééééééééééééééééééééééééééééééééééééé");
}

TEST(RelayBase, OnlyALocalRelayWithARealPortReplacesTheService) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::string built_in = "https://relay.example";
  const Case cases[] = {
      {std::nullopt, built_in},
      {"http://localhost:8787", "http://localhost:8787"},
      {"http://localhost:1", "http://localhost:1"},
      {"http://localhost:65535", "http://localhost:65535"},
      {"http://localhost:", built_in},
      {"http://localhost:99999", built_in},
      {"http://localhost:0", built_in},
      {"http://localhost:+80", built_in},
      {"http://localhost:80/x", built_in},
      {"http://127.0.0.1:8787", built_in},
      {"https://evil.example", built_in},
  };
  for (const Case& c : cases) {
    SimEnvironment env;
    if (c.value) env.set("LVX_GUESTS", *c.value);
    EXPECT_EQ(guests_relay_base_url(env, built_in), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(GuestCode, TwelveCharactersOfTheAlphabet) {
  SimRandom random(7);
  Result<std::string> code = make_guest_code(random);
  ASSERT_TRUE(code.ok());
  EXPECT_TRUE(is_party_code(code.value())) << code.value();
  // A failing source must give an error, not a code made from the zeroed bytes the buffer starts
  // with.
  random.fail_with("no randomness");
  EXPECT_FALSE(make_guest_code(random).ok());
}

class Doors : public ::testing::Test {
 protected:
  // Checks with EXPECT because the fatal ASSERT macros return without a value, which a function
  // returning a reference cannot do.
  DoorsStore& open(std::string name = "Ana's party", HouseRules rules = {}) {
    DoorsStore& doors = rig.start();
    EXPECT_EQ(open_doors(*rig.host, name, rules), std::nullopt);
    return doors;
  }
  // Reads the file, not the store's memory, so it shows what a restart would load.
  std::optional<OpenParty> stored_party() { return load_party_file(rig.folder); }

  DoorsRig rig;
};

TEST_F(Doors, OpeningMakesThePartyAndItsRoomLink) {
  DoorsStore& doors = open("  Ana's   party ");
  ASSERT_TRUE(doors.party);
  const OpenParty party = *doors.party;
  EXPECT_EQ(party.name, "Ana's party");
  EXPECT_EQ(party.folder, "Ana's party");
  EXPECT_TRUE(is_party_code(party.code));
  EXPECT_EQ(party.opened, static_cast<std::uint64_t>(rig.rig.sim.clock.unix_seconds()));

  ASSERT_EQ(rig.room.links(), 1u);
  const LinkConfig config = rig.room.config(0);
  // The rig's relay base starts with "http"; the link's address has that replaced by "ws", while
  // the guests' link in the view below keeps it.
  EXPECT_EQ(config.url, "ws://localhost:8787/api/room/" + party.code + "/host");
  EXPECT_EQ(config.hello, R"({"name":"Ana's party","photos":true,"type":"open"})");
  EXPECT_EQ(config.key.size(), 64u);

  // One second short of two hours: the view has to round down to 1.
  rig.rig.sim.clock.advance(7199s);
  std::optional<DoorsView> view = doors.doors_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->link, "http://localhost:8787/#" + party.code);
  EXPECT_EQ(view->openHours, 1u);
  EXPECT_FALSE(view->online);
  // The view asks the link each time whether it is connected, so the change shows without any
  // message from the room.
  rig.room.peer().set_connected(true);
  EXPECT_TRUE(doors.doors_view()->online);

  host_tick_and_save(*rig.host);
  EXPECT_EQ(stored_party(), party);
}

TEST_F(Doors, SongsEachIsKeptWithinOneToTen) {
  for (auto [given, kept] : {std::pair{0u, 1u}, {12u, 10u}, {7u, 7u}}) {
    // Each case needs a rig of its own: opening while a party is open changes nothing, so the
    // second pair would otherwise meet the rules of the first.
    DoorsRig fresh;
    fresh.start();
    HouseRules rules;
    rules.songsEach = given;
    ASSERT_EQ(open_doors(*fresh.host, "x", rules), std::nullopt);
    EXPECT_EQ(fresh.doors().party->rules.songsEach, kept);
    rules.songsEach = given;
    // Goes through the other way in: changing the rules of an open party has to clamp them just as
    // opening does.
    set_house_rules(*fresh.host, rules);
    EXPECT_EQ(fresh.doors().party->rules.songsEach, kept);
  }
}

TEST_F(Doors, OpeningAgainKeepsThePartyButTakesTheRecapAway) {
  DoorsStore& doors = open();
  const std::string code = doors.party->code;
  // Put up by hand, since a recap normally appears at a closing and is taken down by the next
  // opening.
  doors.shown_recap = RecapView{1, Recap{}, {}};
  EXPECT_EQ(open_doors(*rig.host, "Other", {}), std::nullopt);
  EXPECT_EQ(doors.party->code, code);
  EXPECT_EQ(doors.party->name, "Ana's party");
  // Still one link: the second opening returns before it reaches the link, so the guests'
  // connection is not disturbed.
  EXPECT_EQ(rig.room.links(), 1u);
  EXPECT_FALSE(doors.recap_view());
}

TEST_F(Doors, OpeningFailsWhileClosingOrWithoutAKeyStore) {
  rig.start();
  rig.host->closing.store(true);
  EXPECT_EQ(open_doors(*rig.host, "x", {}), DoorProblem::other("the app is closing"));
  rig.host->closing.store(false);
  // The key is read before a party is made, so a locked store leaves no party behind.
  rig.rig.sim.secrets.fail(SimSecretStore::Op::Get, "locked");
  std::optional<DoorProblem> problem = open_doors(*rig.host, "x", {});
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->code, DoorProblem::Code::Other);
  EXPECT_FALSE(rig.doors().party);
}

TEST_F(Doors, APartyThatCannotBeStoredKeepsTheDoorsShut) {
  rig.start();
  // Something holds the file's place: every save of it fails, as on a read-only disk.
  std::filesystem::create_directories(rig.folder / "party.json" / "in-the-way");
  const std::optional<DoorProblem> problem = open_doors(*rig.host, "x", {});
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, DoorProblem::other("could not save the party: Is a directory"));
  EXPECT_FALSE(rig.doors().party);
  // The link is started after the save has succeeded, so a failed save must leave the relay
  // untouched.
  EXPECT_EQ(rig.room.links(), 0u);
  EXPECT_FALSE(rig.doors().doors_view());

  std::filesystem::remove_all(rig.folder / "party.json");
  // Works once the obstacle is gone. Had the failed attempt left its party in the store, this call
  // would also return none, but the file would not match the party compared below.
  EXPECT_EQ(open_doors(*rig.host, "x", {}), std::nullopt);
  EXPECT_EQ(stored_party(), rig.doors().party);
}

TEST_F(Doors, ClosingSaysGoodbyeAndLeavesTheRoomToLookAfter) {
  DoorsStore& doors = open();
  const OpenParty party = *doors.party;
  // One song is enough for the party to count as having something in it; without it there would be
  // no past party and no recap to check.
  doors.record_sung({Sung{"Ana", "Song", "Artist", 80, false}});
  doors.remember_found_songs({Wish{"spotify:track:a", "A", "B", 1000, LyricsState::Synced, false}});
  close_doors(*rig.host);

  EXPECT_FALSE(doors.party);
  EXPECT_TRUE(doors.found_songs.empty());
  const auto farewell = rig.room.peer().farewell();
  ASSERT_TRUE(farewell);
  EXPECT_NE(farewell->text.find(R"("type":"close")"), std::string::npos);
  EXPECT_NE(farewell->text.find(R"("name":"Ana's party")"), std::string::npos);

  const std::vector<Left> rooms = load_rooms_file(rig.folder);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].code, party.code);
  // end_party records the room as not yet told, even though the farewell was handed to the link a
  // moment later.
  EXPECT_FALSE(rooms[0].told);
  const std::vector<PastParty> past = load_parties_file(rig.folder);
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0].recap.songs, 1u);
  ASSERT_TRUE(doors.recap_view());
  EXPECT_EQ(doors.recap_view()->opened, party.opened);

  // Closing merely raises the flag for the party's file; this tick is what empties it.
  host_tick_and_save(*rig.host);
  EXPECT_EQ(stored_party(), std::nullopt);
  // A second close has nothing to do.
  close_doors(*rig.host);
  EXPECT_EQ(load_rooms_file(rig.folder).size(), 1u);
}

TEST_F(Doors, ClosingScoresTheTurnThatWasCutShort) {
  DoorsStore& doors = open();
  Entry entry;
  entry.id = 5;
  entry.singer = "Ana";
  entry.song.title = "Song";
  // Puts a running turn straight into the line. close_doors has to find it by itself through
  // interrupted_now, as nothing here calls record_sung.
  rig.host->line_state->locked([&](LineData& d) {
    d.show = ShowSinging{"Song", entry, rig.rig.sim.clock.now(), 100'000, 180'000};
  });
  close_doors(*rig.host);
  const std::vector<PastParty> past = load_parties_file(rig.folder);
  ASSERT_EQ(past.size(), 1u);
  ASSERT_EQ(past[0].sung.size(), 1u);
  EXPECT_EQ(past[0].sung[0].singer, "Ana");
  ASSERT_TRUE(doors.recap_view());
  EXPECT_EQ(doors.recap_view()->recap.songs, 1u);
  // The party step finishing the same turn afterwards records nothing twice.
  EXPECT_TRUE(score_applause(*rig.host, TurnResult{entry, {}}).empty());
}

// Polls `done` for up to `limit` of real time.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  // Uses the real steady clock, because the rig's simulated one moves only when told to. The
  // condition is tried before the time is looked at, so even a limit of zero tests it once.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Checks that doors_lock covers the whole closing. The closing thread stops at found_mutex, after
// end_party but before it takes the guests' state; an opening that slipped in there would have its
// new link taken and closed as the old one.
TEST_F(Doors, ClosingAndReopeningAtOnceLeaveTheNewPartyItsRoom) {
  DoorsStore& doors = open("Old");
  const std::string old_code = doors.party->code;
  doors.record_sung({Sung{"Ana", "Song", "Artist", 80, false}});
  std::thread closing;
  std::thread opening;
  {
    // Closing is held up after the ended party's records are written, as a slow disk
    // would; the host opens the doors again meanwhile.
    std::unique_lock held_up(doors.found_mutex);
    closing = std::thread([&] { close_doors(*rig.host); });
    EXPECT_TRUE(within(10s, [&] {
      // A room in the list shows that the closing is inside or past end_party, and so already
      // holds doors_lock.
      std::lock_guard lock(doors.rooms.mutex);
      return !doors.rooms.rooms.empty();
    }));
    opening = std::thread([&] { EXPECT_EQ(open_doors(*rig.host, "New", {}), std::nullopt); });
    // Gives the opening time to finish while the closing waits, if it can.
    within(500ms, [&] {
      // The result is not checked: while doors_lock does its work the opening cannot get this far,
      // and the wait simply runs its full 500 ms.
      std::lock_guard lock(doors.guests_mutex);
      return !doors.guests.link_code.empty() && doors.guests.link_code != old_code;
    });
  }
  // The block above has ended and released found_mutex; joining while it was still held would wait
  // for ever.
  closing.join();
  opening.join();

  ASSERT_TRUE(doors.party);
  EXPECT_EQ(doors.party->name, "New");
  // Peer 0 is the old party's link and peer 1 the new one's. Just the first may have received a
  // farewell.
  ASSERT_EQ(rig.room.links(), 2u);
  const auto old_farewell = rig.room.peer(0).farewell();
  ASSERT_TRUE(old_farewell) << "the old room got no goodbye";
  EXPECT_NE(old_farewell->text.find(R"("name":"Old")"), std::string::npos);
  EXPECT_FALSE(rig.room.peer(1).farewell()) << "the new party's room was closed";
  EXPECT_FALSE(rig.room.peer(1).stop_requested());
  EXPECT_TRUE(rig.room.peer(1).handle_alive());
  std::lock_guard lock(doors.guests_mutex);
  EXPECT_TRUE(doors.guests.link);
  EXPECT_EQ(doors.guests.link_code, doors.party->code);
}

TEST_F(Doors, APartyWithNothingInItLeavesNoPastParty) {
  DoorsStore& doors = open();
  close_doors(*rig.host);
  // The room is still recorded: it exists on the relay whether or not anyone sang.
  EXPECT_EQ(load_rooms_file(rig.folder).size(), 1u);
  EXPECT_TRUE(load_parties_file(rig.folder).empty());
  EXPECT_FALSE(doors.recap_view());
}

TEST_F(Doors, APartyOlderThanThirtySixHoursEndsAtStart) {
  // The two ages lie on either side of the limit, which is itself still allowed: 129,600 seconds
  // keep the party and 129,601 end it.
  for (auto [age, still_open] : {std::pair{129'600s, true}, {129'601s, false}}) {
    DoorsRig fresh;
    fresh.start();
    ASSERT_EQ(open_doors(*fresh.host, "x", {}), std::nullopt);
    host_tick_and_save(*fresh.host);
    fresh.rig.sim.clock.set_wall(fresh.rig.sim.clock.wall_now() + age);
    DoorsStore& again = fresh.start();
    EXPECT_EQ(again.party.has_value(), still_open) << age.count();
    // A party that stays open is linked again at the restart, making two links; one that is ended
    // gets no second link.
    EXPECT_EQ(fresh.room.links(), still_open ? 2u : 1u);
    // The ended party is gone from memory at the start, but its file is emptied by this tick.
    host_tick_and_save(*fresh.host);
    EXPECT_EQ(load_party_file(fresh.folder).has_value(), still_open);
    EXPECT_EQ(load_rooms_file(fresh.folder).size(), still_open ? 0u : 1u);
    EXPECT_FALSE(again.recap_view());
  }
}

TEST_F(Doors, ALinkThatCannotOpenAtStartIsLogged) {
  open();
  host_tick_and_save(*rig.host);
  LogCapture log;
  rig.rig.sim.secrets.fail(SimSecretStore::Op::Get, "locked");
  DoorsStore& again = rig.start();
  // The party survives a link that could not be opened; the problem is logged and the doors stay
  // open.
  EXPECT_TRUE(again.party);
  ASSERT_EQ(log.lines().size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // and leaves the wording of the cause open.
  EXPECT_EQ(log.lines()[0].rfind("the doors could not be opened again: Other(\"", 0), 0u) << log.lines()[0];
}

TEST(Recap, CountsSingersScoresAndTheBusiest) {
  // "Ana" and "ana" count as one singer, shown in the first spelling and with the better score,
  // 90. Bo ties with her and follows in singing order; Cy has no score, so he adds to the singers
  // but is not among the loudest.
  const std::vector<Sung> sung = {
      {"Ana", "1", "", 90, false}, {"ana", "2", "", 70, false}, {"Bo", "3", "", 90, false}, {"Cy", "4", "", {}, false}};
  const Recap recap = make_recap("P", sung);
  EXPECT_EQ(recap.songs, 4u);
  EXPECT_EQ(recap.singers, 3u);
  EXPECT_EQ(recap.loudest, (std::vector<Loud>{{"Ana", 90}, {"Bo", 90}}));
  EXPECT_EQ(recap.busiest, (Busy{"Ana", 2}));

  // Two songs each is a tie, so nobody is the busiest. Nor is anyone in the next check, where one
  // singer sang all five songs.
  EXPECT_FALSE(make_recap("P", {{"A", "", "", 1, false}, {"A", "", "", 1, false}, {"B", "", "", 1, false},
                                {"B", "", "", 1, false}})
                   .busiest);
  EXPECT_FALSE(make_recap("P", std::vector<Sung>(5, Sung{"A", "", "", {}, false})).busiest);

  std::vector<Sung> seven;
  // The scores run from 0 to 60 in steps of ten. The recap keeps the best five, 60 down to 20, so
  // "a" and "b" fall out.
  for (int i = 0; i < 7; ++i) seven.push_back({std::string(1, static_cast<char>('a' + i)), "", "", static_cast<std::uint8_t>(10 * i), false});
  const Recap best = make_recap("P", seven);
  ASSERT_EQ(best.loudest.size(), 5u);
  EXPECT_EQ(best.loudest.front(), (Loud{"g", 60}));
  EXPECT_EQ(best.loudest.back(), (Loud{"c", 20}));

  // The entry marked true belongs to the same song as the one before it: two singers and two
  // scores, but one song.
  const Recap battle = make_recap("P", {{"A", "", "", 50, false}, {"B", "", "", 60, true}});
  EXPECT_EQ(battle.songs, 1u);
  EXPECT_EQ(battle.singers, 2u);
  EXPECT_EQ(battle.loudest.size(), 2u);

  const Recap none = make_recap("P", {});
  EXPECT_EQ(none.songs, 0u);
  EXPECT_EQ(none.singers, 0u);
  EXPECT_TRUE(none.loudest.empty());
  EXPECT_FALSE(none.busiest);
}

TEST_F(Doors, RecapShowNamesAPastPartyOrClearsTheStage) {
  DoorsStore& doors = rig.start();
  save_past_party(doors, PastParty{100, "Old", Recap{"Old", 1, 1, {}, {}}, {}});
  ASSERT_TRUE(save_photo(rig.party_folder("Old"), 4, testing::jpeg_bytes()).ok());
  recap_show(*rig.host, 100);
  ASSERT_TRUE(doors.recap_view());
  EXPECT_EQ(doors.recap_view()->photos, std::vector<std::uint32_t>{4});
  // No past party opened at 101, and an unknown time clears the stage instead of leaving the
  // earlier recap up.
  recap_show(*rig.host, 101);
  EXPECT_FALSE(doors.recap_view());

  // This party's folder was never made, so its row has to show 0 photos and not fail.
  save_past_party(doors, PastParty{200, "Missing", Recap{}, {}});
  const std::vector<PastPartyRow> rows = past_party_rows(*rig.host);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].opened, 200u);
  EXPECT_EQ(rows[0].photos, 0u);
  EXPECT_EQ(rows[1].photos, 1u);
}

TEST_F(Doors, PastPartiesAreNewestFirstUniqueAndAtMostTwoHundred) {
  DoorsStore& doors = rig.start();
  // Adding 201 parties goes one over the limit and pushes out the one opened at 1, so the list
  // runs from 201 down to 2.
  for (std::uint64_t opened = 1; opened <= 201; ++opened) save_past_party(doors, PastParty{opened, "f", Recap{}, {}});
  save_past_party(doors, PastParty{150, "other", Recap{"again", 0, 0, {}, {}}, {}});
  const std::vector<PastParty> past = load_parties_file(rig.folder);
  ASSERT_EQ(past.size(), 200u);
  EXPECT_EQ(past.front().opened, 201u);
  EXPECT_EQ(past.back().opened, 2u);
  // Position 51 holds 201 - 51 = 150, the time added twice: the folder is still "f", so the later
  // entry did not replace the first.
  EXPECT_EQ(past[51].folder, "f");
}

TEST(PhotoFiles, NamesThatCountAsPhotos) {
  DoorsRig rig;
  const auto folder = rig.party_folder("P");
  std::filesystem::create_directories(folder);
  // A name counts when the part before ".jpg" reads as a 32-bit number: "+2" gives 2 and "007"
  // gives 7, while 4294967296 is 2^32, one too many. The ending must be in lower case.
  for (const char* name : {"3.jpg", "10.jpg", "+2.jpg", "007.jpg", "4.JPG", "x.jpg", "5.new", "4294967296.jpg"})
    std::ofstream(folder / name) << "x";
  EXPECT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{2, 3, 7, 10}));
  // Listing reads the number out of "007.jpg", but photo_exists does not accept that spelling for
  // id 7; "3.jpg" is found both ways.
  EXPECT_FALSE(photo_exists(folder, 7));
  EXPECT_TRUE(photo_exists(folder, 3));
  EXPECT_TRUE(list_photo_ids(rig.party_folder("none")).empty());

  // Photos found under any name are deleted by their id; leftovers go as well.
  delete_photos(folder, {2, 7});
  delete_leftovers(folder);
  EXPECT_EQ(list_photo_ids(folder), (std::vector<std::uint32_t>{3, 10}));
  EXPECT_FALSE(std::filesystem::exists(folder / "5.new"));
  EXPECT_TRUE(std::filesystem::exists(folder / "4.JPG"));
}

TEST(PhotoFiles, SavingChecksSizeAndKind) {
  DoorsRig rig;
  const auto folder = rig.party_folder("P");
  // Exactly 2,000,000 bytes are still accepted; the next line goes one byte over.
  EXPECT_TRUE(save_photo(folder, 1, testing::jpeg_bytes(2'000'000)).ok());
  Status too_big = save_photo(folder, 2, testing::jpeg_bytes(2'000'001));
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text(), "the photo is too big");
  // Two bytes of a JPEG's start are not enough to pass as a photo.
  Status not_photo = save_photo(folder, 3, std::string("\xFF\xD8", 2));
  ASSERT_FALSE(not_photo.ok());
  EXPECT_EQ(not_photo.error().text(), "not a photo");
  EXPECT_EQ(list_photo_ids(folder), std::vector<std::uint32_t>{1});

  EXPECT_EQ(read_photo_file(folder, 1).value().size(), 2'000'000u);
  Result<std::string> missing = read_photo_file(folder, 9);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("there is no such photo: ", 0), 0u);
  // Base64 turns the first three bytes into "/9j/"; the single byte left over becomes "AQ" and is
  // padded with "==" to four characters.
  EXPECT_EQ(photo_data_url("\xFF\xD8\xFF\x01"), "data:image/jpeg;base64,/9j/AQ==");
}

TEST_F(Doors, FolderNamesAreSafeAndNotTakenTwice) {
  DoorsStore& doors = rig.start();
  // Separators and control characters become spaces, and a name of nothing but dots and spaces
  // falls back to "Party". Device names that Windows reserves get a prefix, in any case and even
  // with an ending, whereas COM10 is not one of them.
  const std::pair<std::string, std::string> cases[] = {
      {"Ana/Bo:Cy", "Ana Bo Cy"}, {" . . ", "Party"}, {"Com3", "Party Com3"}, {"aux.notes", "Party aux.notes"},
      {"COM10", "COM10"},         {"..", "Party"},    {"a\x01 b", "a b"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_file_name(name, doors), expected) << name;

  save_past_party(doors, PastParty{1, "party", Recap{}, {}});
  // The past party's folder is "party", so names are compared without regard to case; on some file
  // systems the two would be the same folder.
  EXPECT_EQ(sanitize_file_name("Party", doors), "Party 2");
  // A folder that exists on disk counts as taken too, even if no party in the list uses it.
  std::filesystem::create_directories(rig.party_folder("Party 2"));
  EXPECT_EQ(sanitize_file_name("Party", doors), "Party 3");
}

TEST_F(Doors, ASecondNamelessPartyGetsAFolderOfItsOwn) {
  open("");
  close_doors(*rig.host);
  ASSERT_EQ(open_doors(*rig.host, "", {}), std::nullopt);
  // The first party was empty and left no past party, just a room still to be closed, yet its
  // folder name is not given out again.
  EXPECT_EQ(rig.doors().party->folder, "Tonight at ours 2");
}

TEST_F(Doors, PhotoFolderPrefersTheOpenParty) {
  DoorsStore& doors = open("Now");
  const std::uint64_t opened = doors.party->opened;
  // Both parties now share one opening time, so the lookup has to choose, and the open party's
  // folder must win. The time one second later belongs to neither.
  save_past_party(doors, PastParty{opened, "Then", Recap{}, {}});
  EXPECT_EQ(photo_folder(*rig.host, opened).value(), rig.party_folder("Now"));
  Result<std::filesystem::path> none = photo_folder(*rig.host, opened + 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "there is no such party");
}

}  // namespace
}  // namespace lvx
