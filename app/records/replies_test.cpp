// Command replies, event payloads, failure records and the snapshot's edge cases.

#include <gtest/gtest.h>

#include "app/records/lyrics_json.h"
#include "app/records/replies.h"
#include "app/records/samples.h"
#include "app/records/view_json.h"

namespace lvx {
namespace {

// The case decides whether "detail" is written, not its content: refused("") still gives an empty
// detail, while signed_out gives none.
TEST(Problems, CodeAndOnlyTheDetailTheCaseCarries) {
  struct Case {
    Problem problem;
    const char* text;
  };
  const Case cases[] = {
      {Problem::of(Problem::Code::SignedOut), R"({"code":"signed_out"})"},
      {Problem::of(Problem::Code::QuotaUsedUp), R"({"code":"quota_used_up"})"},
      {Problem::slow_down(30), R"({"code":"slow_down","detail":30})"},
      {Problem::refused(""), R"({"code":"refused","detail":""})"},
      {Problem::of(Problem::Code::NoPlayer), R"({"code":"no_player"})"},
      {Problem::other("boom \"x\""), R"({"code":"other","detail":"boom \"x\""})"},
  };
  // A problem can be written directly or first made into a Value, and both ways must give the same
  // text, key order included.
  for (const Case& c : cases) {
    EXPECT_EQ(json::compact_text(c.problem), c.text);
    EXPECT_EQ(json::compact_text(problem_value(c.problem)), c.text);
  }
  EXPECT_EQ(json::compact_text(door_problem_value(DoorProblem::no_page())), R"({"code":"no_page"})");
  EXPECT_EQ(json::compact_text(door_problem_value(DoorProblem::other("the app is closing"))),
            R"({"code":"other","detail":"the app is closing"})");
  EXPECT_EQ(json::compact_text(ProblemKind::ai_too_slow()), R"({"code":"ai_too_slow"})");
  EXPECT_EQ(json::compact_text(ProblemKind::other("")), R"({"code":"other","detail":""})");
}

// Guards the cast by position in problem_from_spotify: each number must come out unchanged. The
// loop compares numbers only, so the checks after it pin the cases that carry a detail and one
// pair whose names differ, NoDevice and NoPlayer.
TEST(Problems, TheNthSpotifyFailureIsTheNthProblem) {
  for (std::uint8_t n = 0; n < kSpotifyErrorCount; ++n) {
    SpotifyError e{static_cast<SpotifyError::Code>(n), 0, {}};
    EXPECT_EQ(static_cast<std::uint8_t>(problem_from_spotify(e).code), n);
  }
  EXPECT_EQ(problem_from_spotify(SpotifyError::wait(30)), Problem::slow_down(30));
  EXPECT_EQ(problem_from_spotify(SpotifyError::refused("no")), Problem::refused("no"));
  EXPECT_EQ(problem_from_spotify(SpotifyError::other("T")), Problem::other("T"));
  EXPECT_EQ(problem_from_spotify(SpotifyError::of(SpotifyError::Code::NoDevice)), Problem::of(Problem::Code::NoPlayer));
}

// Empty lists are written as [] and an absent busiest as null, so the keys of a row are there in
// every case.
TEST(Replies, ListsAndRows) {
  EXPECT_EQ(write_devices(Devices{{}, {"USB Mic", "Webcam"}}), R"({"outputs":[],"microphones":["USB Mic","Webcam"]})");
  EXPECT_EQ(write_devices(Devices{{"Speakers"}, {}}), R"({"outputs":["Speakers"],"microphones":[]})");
  EXPECT_EQ(write_past_parties({}), "[]");
  EXPECT_EQ(write_past_parties({PastPartyRow{5, Recap{"P", 1, 1, {}, std::nullopt}, 0}}),
            R"([{"opened":5,"recap":{"name":"P","songs":1,"singers":1,"loudest":[],"busiest":null},"photos":0}])");
  EXPECT_EQ(write_search_hits({}), "[]");
  const SongHit hit{Song{"spotify:track:x", "T", "A, B", "A", "Al", 9}, LyricsState::Missing};
  EXPECT_EQ(write_search_hits({hit}),
            R"([{"uri":"spotify:track:x","title":"T","artist":"A, B","leadArtist":"A","album":"Al","lengthMs":9,"lyrics":"missing"}])");
  EXPECT_EQ(write_playlist_songs({}, false), "[[],false]");
  EXPECT_EQ(write_playlist_songs({hit, hit}, true).substr(0, 2), "[[");
  // The last seven characters show the list being closed before the flag, so the flag stands
  // beside the hits and not among them.
  EXPECT_EQ(write_playlist_songs({hit}, true).substr(write_playlist_songs({hit}, true).size() - 7), "],true]");
  EXPECT_EQ(write_playlists({Playlist{"id1", "Party", 12}}), R"([{"id":"id1","name":"Party","songs":12}])");
  EXPECT_EQ(write_reaction(ReactionKind::heart), "\"heart\"");
}

// Ties the writer of hits to the reader of wishes: a renamed key or lyrics word on one side alone
// fails here. The album and lead artist are dropped on the way, and the mark is added to the
// object just as a caller would add it.
TEST(Replies, AHitSentBackReadsAsAWish) {
  const SongHit hit{Song{"spotify:track:x", "T", "A, B", "A", "Al", 9}, LyricsState::Synced};
  json::Value song = json::parse_value(write_search_hits({hit})).value()[std::size_t{0}];
  song.set("lucky", true);
  EXPECT_EQ(read_wish(song).value(), (Wish{"spotify:track:x", "T", "A, B", 9, LyricsState::Synced, true}));
}

// The instrumental and missing kinds have no "lines" key at all. In synced lyrics an unknown end
// is null and a line without timed words has an empty list; a word has a start but no end.
TEST(Lyrics, EachKindHasItsForm) {
  EXPECT_EQ(write_lyrics(SongLyrics{InstrumentalLyrics{}}), R"({"kind":"instrumental"})");
  EXPECT_EQ(write_lyrics(SongLyrics{MissingLyrics{}}), R"({"kind":"missing"})");
  EXPECT_EQ(write_lyrics(SongLyrics{PlainLyrics{{"a", "b\"c"}}}), R"({"kind":"plain","lines":["a","b\"c"]})");
  EXPECT_EQ(write_lyrics(SongLyrics{SyncedLyrics{{LyricLine{10, std::nullopt, "la", {}},
                                                  LyricLine{20, 30, "la la", {LyricWord{20, "la "}, LyricWord{25, "la"}}}}}}),
            R"({"kind":"synced","lines":[{"start_ms":10,"end_ms":null,"text":"la","words":[]},)"
            R"({"start_ms":20,"end_ms":30,"text":"la la","words":[{"start_ms":20,"text":"la "},{"start_ms":25,"text":"la"}]}]})");
}

// JSON has no NaN or infinity, so such floats are written as null, just like an optional without a
// value.
TEST(ViewParts, AbsentValuesAreNull) {
  View v = samples::busy_view();
  v.sound.loudness = std::numeric_limits<float>::quiet_NaN();
  v.sound.behindMs = std::numeric_limits<float>::infinity();
  v.party.next->startsInMs.reset();
  v.party.next->photo.reset();
  v.party.applause->first.reset();
  // Nine billion does not fit in 32 bits, so a narrower step on the way to the text would change
  // the number.
  v.song->heardMs = -9'000'000'000;
  // While fetching, only the percentage is written beside the state; the two empty members do not
  // appear.
  v.update = UpdateState{UpdateState::Code::Fetching, {}, {}, 42};
  const std::string text = write_view(v);
  // Several parts span neighbouring keys, so they fix the order of the keys as well as the values.
  for (const char* part : {R"("loudness":null,"behindMs":null,)", R"("startsInMs":null,"photo":null})",
                           R"("first":null,"score":71,)", R"("heardMs":-9000000000,)",
                           R"("update":{"state":"fetching","percent":42},)", R"("scores":[64,71]})"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // Emptied lists must stay in the text as [], not vanish or turn into null; the closing brace in
  // the searched text shows that photos is the last key of its object.
  v.doors->guests.clear();
  v.doors->wishes.clear();
  v.doors->photos.clear();
  EXPECT_NE(write_view(v).find(R"("guests":[],"wishes":[],"photos":[]})"), std::string::npos);
}

}  // namespace
}  // namespace lvx
