// The readers of the records: what reads, to what, and the exact error of what does not.

#include <string>

#include <gtest/gtest.h>

#include "app/records/lineup.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "app/records/settings.h"
#include "app/records/songs.h"

namespace lvx {
namespace {

// A success turns into the text "(read)", which no expected error equals. A case that reads
// although it should not therefore fails with a readable mismatch, and error() is not called on a
// result that holds a value.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(read)" : r.error().text();
}

// Bad JSON is reported with its text and then replaced by a default Value, so the test goes on.
// The readers under test thus start from a parsed tree, which is why the errors they give here
// carry no line or column, unlike those of the parse_ functions.
json::Value value(std::string_view text) {
  Result<json::Value> v = json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : json::Value();
}

struct ErrorCase {
  const char* text;
  const char* error;
};

// The members of a song without the braces around them, so they can be spliced into an entry, a
// waiting wish or any other object that holds its song's keys beside its own.
constexpr const char* kSong = R"("uri":"spotify:track:x","title":"T","artist":"A","lengthMs":1,"lyrics":"plain")";

// The own members come first and must not be empty, or the text would start with a comma. A song
// key repeated in them, such as "title", is then met first, and the song's own copy is the
// duplicate that gets refused.
std::string with_song(std::string own) { return "{" + own + "," + kSong + "}"; }

// A hit carries "leadArtist" and "album", for which a wish has no field; they are skipped, not
// refused.
TEST(ReadWish, HitsSentBackKeepTheSongKeysAndTheWheelMark) {
  Result<Wish> w = read_wish(value(
      R"({"uri":"spotify:track:x","title":"T","artist":"A","leadArtist":"A","album":"B","lengthMs":5,"lyrics":"synced","lucky":true})"));
  ASSERT_TRUE(w.ok()) << w.error().text();
  EXPECT_EQ(w.value(), (Wish{"spotify:track:x", "T", "A", 5, LyricsState::Synced, true}));
  // The array form goes by position: uri, title, artist, length, lyrics, then the mark. The mark
  // may be left off the end and reads as false, so five elements are enough.
  EXPECT_EQ(read_wish(value(R"(["u","t","a",1,"missing"])")).value(), (Wish{"u", "t", "a", 1, LyricsState::Missing}));
}

// "lucky" may be absent but not null. A number of the wrong kind (1.5) is an invalid type, while a
// whole number out of range (-1) is an invalid value. An array of four lacks the required lyrics,
// and the message still names the full six; one of seven is refused with a different text.
TEST(ReadWish, Refusals) {
  const ErrorCase cases[] = {
      {R"({"uri":"u","title":"t","artist":"a","lengthMs":1,"lyrics":"plain","lucky":null})",
       "invalid type: null, expected a boolean"},
      {R"({"uri":"u","title":"t","artist":"a","lengthMs":1.5,"lyrics":"plain"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"uri":"u","title":"t","artist":"a","lengthMs":-1,"lyrics":"plain"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"uri":"u","title":"t","artist":"a","lengthMs":1,"lyrics":"found"})",
       "unknown variant `found`, expected one of `looking`, `synced`, `plain`, `instrumental`, `missing`, `unreachable`"},
      {R"({"uri":"u","title":"t","artist":"a","lengthMs":1})", "missing field `lyrics`"},
      {R"(["u","t","a",1])", "invalid length 4, expected struct Wish with 6 elements"},
      {R"(["u","t","a",1,"plain",true,7])", "invalid length 7, expected fewer elements in array"},
      {R"("u")", "invalid type: string \"u\", expected struct Wish"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(read_wish(value(c.text))), c.error) << c.text;
}

// An error inside an argument is the plain reader's error with the argument's name put in front. A
// missing argument has its own text, and a similar key such as "songs" does not count as "song".
TEST(ReadArguments, NameTheArgument) {
  EXPECT_EQ(error_of(read_wish_arg(value(R"({"songs":{}})"))), "missing argument `song`");
  // Of the several absent fields the first in field order is named: "uri" is there, so "title" is
  // reported.
  EXPECT_EQ(error_of(read_wish_arg(value(R"({"song":{"uri":"u"}})"))), "invalid argument `song`: missing field `title`");
  EXPECT_EQ(error_of(read_vocal_mode_arg(value(R"({"mode":"AI"})"))),
            "invalid argument `mode`: unknown variant `AI`, expected one of `ai`, `classic`, `off`");
  EXPECT_EQ(read_vocal_mode_arg(value(R"({"mode":"classic"})")).value(), VocalMode::Classic);
  EXPECT_EQ(read_jingle_arg(value(R"({"jingle":"drum_roll"})")).value(), Jingle::DrumRoll);
  // Words match letter for letter: a capital, a dropped underscore or a hyphen in its place is an
  // unknown variant, and the error lists the whole set in order.
  for (const char* near : {"Drum_roll", "drumroll", "drum-roll"}) {
    EXPECT_EQ(error_of(read_jingle_arg(value(std::string(R"({"jingle":")") + near + "\"}"))),
              std::string("invalid argument `jingle`: unknown variant `") + near +
                  "`, expected one of `goal_horn`, `air_horn`, `cheer`, `applause`, `boo`, `drum_roll`, `rimshot`, "
                  "`tada`, `sad_trombone`");
  }
  // The times of a gap are signed, so -5 reads, while the version is unsigned and -1 is refused
  // further down.
  EXPECT_EQ(read_gap_arg(value(R"({"gap":{"version":3,"fromMs":-5,"hushMs":0,"untilMs":9}})")).value(),
            (Gap{3, -5, 0, 9}));
  EXPECT_EQ(error_of(read_gap_arg(value(R"({"gap":[1,2,3]})"))),
            "invalid argument `gap`: invalid length 3, expected struct Gap with 4 elements");
  EXPECT_EQ(error_of(read_gap_arg(value(R"({"gap":{"version":-1,"fromMs":0,"hushMs":0,"untilMs":0}})"))),
            "invalid argument `gap`: invalid value: integer `-1`, expected u64");
}

// A patch keeps "not given" apart from a value: an absent key and a null both become nullopt, and
// no default is filled in. Unknown members such as "other" are skipped whatever they hold.
TEST(ReadTuningPatch, AbsentHalvesStayAbsent) {
  EXPECT_EQ(read_tuning_patch(value("{}")).value(), TuningPatch{});
  EXPECT_EQ(read_tuning_patch(value(R"({"key":null,"tempo":0.9})")).value(), (TuningPatch{std::nullopt, 0.9f}));
  EXPECT_EQ(read_tuning_patch(value(R"({"key":-3,"other":[1]})")).value(), (TuningPatch{-3, std::nullopt}));
  EXPECT_EQ(read_tuning_patch(value("[2,null]")).value(), (TuningPatch{2, std::nullopt}));
  EXPECT_EQ(error_of(read_tuning_patch(value(R"({"key":2.5})"))), "invalid type: floating point `2.5`, expected i32");
  // The array form must give both places. A half that is not meant is written as null, as in
  // [2,null]; leaving it off is an error, although the object form may leave it out.
  EXPECT_EQ(error_of(read_tuning_patch(value("[2]"))), "invalid length 1, expected struct TuningPatch with 2 elements");
  // 2147483648 is one above the largest 32-bit signed number, so it is refused and not wrapped to
  // a negative key.
  EXPECT_EQ(error_of(read_tuning_patch(value(R"({"key":2147483648})"))),
            "invalid value: integer `2147483648`, expected i32");
}

// A repeated song name is allowed and the last one stands, so "a" ends with key -1 and tempo 0.8.
// A repeated field inside one tuning is an error. Missing parts take the defaults, key 0 or tempo
// 1.0, and here a short array like [1] may leave its tail off too.
TEST(ParseSongs, MembersAreTuningsAndTheLaterNameWins) {
  SongTunings t = parse_songs(R"({"a":{"key":3},"b":{},"c":[1],"a":{"key":-1,"tempo":0.8}})").value();
  EXPECT_EQ(t, (SongTunings{{"a", Tuning{-1, 0.8f}}, {"b", Tuning{}}, {"c", Tuning{1, 1.0f}}}));
  // Columns count from 1 and point at the last character taken in: column 15 is the 5 of 1.5, and
  // column 19 in the next case is the closing quote of the second "key".
  EXPECT_EQ(error_of(parse_songs(R"({"a":{"key":1.5}})")),
            "invalid type: floating point `1.5`, expected i32 at line 1 column 15");
  EXPECT_EQ(error_of(parse_songs(R"({"a":{"key":1,"key":2}})")), "duplicate field `key` at line 1 column 19");
  EXPECT_EQ(error_of(parse_songs("[]")), "invalid type: sequence, expected a map at line 1 column 1");
  EXPECT_EQ(error_of(parse_songs("{} {}")), "trailing characters at line 1 column 4");
}

// The song's keys lie directly in the entry's object, not in a nested one, and a key neither of
// them knows, "leadArtist", is skipped. Null and absent mean the same for guest and rival.
TEST(ParseLineup, EntriesCarryTheirSongInTheirOwnObject) {
  Lineup l = parse_lineup(R"({"entries":[{"id":3,"singer":"A","guest":null,"rival":null,"leadArtist":"x",)" +
                          std::string(kSong) + "}]}")
                 .value();
  ASSERT_EQ(l.entries.size(), 1u);
  // An absent lastId reads as 0 even though an entry has id 3; the reader does not work it out
  // from the entries.
  EXPECT_EQ(l.lastId, 0u);
  EXPECT_EQ(l.entries[0].guest, std::nullopt);
  EXPECT_EQ(l.entries[0].rival, std::nullopt);
  EXPECT_EQ(l.entries[0].song.title, "T");
  EXPECT_EQ(parse_lineup("{}").value(), Lineup{});
  EXPECT_EQ(parse_lineup(R"({"entries":[]})").value(), Lineup{});
  EXPECT_EQ(parse_lineup(R"({"lastId":9})").value(), (Lineup{9, {}}));
  // In array form lastId is the first element, and the entries left off after it read as an empty
  // list.
  EXPECT_EQ(parse_lineup("[9]").value(), (Lineup{9, {}}));
}

// Because an entry mixes its own keys with the song's, it has no array form and a sequence is
// refused outright. 4294967296 is 2 to the 32nd, one more than a guest number can hold.
TEST(ParseLineup, Refusals) {
  const std::string songs = kSong;
  const std::string cases[][2] = {
      {R"({"entries":[)" + with_song(R"("id":1,"singer":"A","guest":-1)") + "]}", "invalid value: integer `-1`, expected u32"},
      {R"({"entries":[)" + with_song(R"("id":1,"singer":"A","guest":4294967296)") + "]}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"entries":[)" + with_song(R"("id":1,"singer":"A","guest":2.5)") + "]}",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"entries":[[1,"A","u","t","a",1,"plain"]]})", "invalid type: sequence, expected struct Entry"},
      {R"({"entries":[)" + with_song(R"("id":1,"singer":"A","title":"again")") + "]}", "duplicate field `title`"},
      {R"({"entries":[)" + with_song(R"("id":1,"id":2,"singer":"A")") + "]}", "duplicate field `id`"},
      {R"({"entries":[{"id":1,"singer":"A","uri":"u","title":"t","artist":"a","lengthMs":1}]})",
       "missing field `lyrics`"},
      {R"({"entries":[)" + with_song(R"("singer":"A")") + "]}", "missing field `id`"},
      {R"({"lastId":1}x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(parse_lineup(c[0]));
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c[1]) << c[0];
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
  }
}

// The result is an optional inside a Result: null, with any white space around it, is a successful
// read of no party. An empty object is a failed read, reported at its closing brace.
TEST(ParseParty, NullIsNoParty) {
  EXPECT_EQ(parse_party(" \n null \t").value(), std::nullopt);
  EXPECT_EQ(error_of(parse_party("{}")), "missing field `code` at line 1 column 2");
}

// The tail goes in before the closing brace, so it is either empty or starts with a comma. What
// stands before it is the smallest object that reads: six required members, with empty rules and
// wishes.
std::string party_with(std::string tail) {
  return R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":{})" + tail + "}";
}

// The three lists after wishes may be left out and read as empty, in the array form as well, where
// six elements give the same party as the object.
TEST(ParseParty, DefaultsAndRules) {
  OpenParty p = parse_party(party_with("")).value().value();
  EXPECT_EQ(p.rules, HouseRules{});
  EXPECT_EQ(p.wishes, WishList{});
  EXPECT_TRUE(p.sung.empty() && p.removed_guests.empty() && p.removed_photos.empty());
  EXPECT_EQ(parse_party(R"(["abcdefghijk2","N",5,"F",[],[]])").value().value(), p);
  // Column 88 is the closing quote of the second "rules": a repeated field is refused as soon as
  // its name is read.
  EXPECT_EQ(parse_party(party_with(R"(,"rules":{"songsEach":0})")).error().text(),
            "duplicate field `rules` at line 1 column 88");
  // Both 0 and 50 come back unchanged. The empty rules are replaced in place, ten characters from
  // the opening quote to the closing brace, because adding a second "rules" would be refused as a
  // duplicate.
  for (std::uint32_t each : {0u, 50u}) {
    std::string text = party_with("");
    text.replace(text.find("\"rules\":{}"), 10, "\"rules\":{\"songsEach\":" + std::to_string(each) + "}");
    EXPECT_EQ(parse_party(text).value()->rules.songsEach, each);
  }
}

// A float is refused for a whole-number field even when it is 3.0, and 256 and 4294967296 are each
// one above the top of their type. A waiting wish holds its song's keys in its own object and so
// refuses an array, while a declined one accepts arrays and only complains of the length.
TEST(ParseParty, Refusals) {
  const std::string cases[][2] = {
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{}})", "missing field `wishes`"},
      {R"(["abcdefghijk2","N",5,"F",{}])", "invalid length 5, expected struct OpenParty with 9 elements"},
      {party_with(R"(,"sung":[["A","t","a"]])"), "invalid length 3, expected struct Sung with 5 elements"},
      {party_with(R"(,"sung":[{"singer":"A","title":"t","artist":"a","applause":256}])"),
       "invalid value: integer `256`, expected u8"},
      {party_with(R"(,"sung":[{"singer":"A","title":"t","artist":"a","applause":-1}])"),
       "invalid value: integer `-1`, expected u8"},
      {party_with(R"(,"removed_guests":[1,null])"), "invalid type: null, expected u32"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{"songsEach":3.0},"wishes":{}})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{"songsEach":4294967296},"wishes":{}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":5,"wishes":{}})",
       "invalid type: integer `5`, expected struct HouseRules"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":{"waiting":[[1]]}})",
       "invalid type: sequence, expected struct Waiting"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":{"declined":[[1,2]]}})",
       "invalid length 2, expected struct Declined with 3 elements"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":{"waiting":[)" +
           with_song(R"("id":1,"guest":2,"singer":"S")") + "]}}",
       "missing field `fans`"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":{"waiting":[)" +
           with_song(R"("id":1,"guest":2,"singer":"S","fans":[],"title":"2")") + "]}}",
       "duplicate field `title`"},
      {R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":null})",
       "invalid type: null, expected struct WishList"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(parse_party(c[0]));
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c[1]) << c[0];
  }
}

// Unknown members are skipped with everything nested in them and are not kept for writing, so a
// party that is read and written again loses "extra".
TEST(ParseParty, WaitingKeepsOnlyItsOwnAndTheSongKeys) {
  const std::string text =
      R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"F","rules":{},"wishes":{"last_id":2,"waiting":[)" +
      with_song(R"("id":1,"guest":2,"singer":"S","fans":[4],"extra":{"deep":[1,{}]})") + "]}}";
  OpenParty p = parse_party(text).value().value();
  ASSERT_EQ(p.wishes.waiting.size(), 1u);
  EXPECT_EQ(p.wishes.waiting[0], (Waiting{1, 2, "S", {4}, Wish{"spotify:track:x", "T", "A", 1, LyricsState::Plain}}));
  EXPECT_EQ(write_party(p).find("extra"), std::string::npos);
}

// Elements left off the end of the array take their defaults: [false,true] is completed with true,
// false and 3. More than five elements are refused.
TEST(ReadHouseRules, ObjectsArraysAndNothingElse) {
  EXPECT_EQ(read_house_rules(value("{}")).value(), HouseRules{});
  EXPECT_EQ(read_house_rules(value("[false,true]")).value(), (HouseRules{false, true, true, false, 3}));
  EXPECT_EQ(read_house_rules(value("[true,true,true,true,9]")).value(), (HouseRules{true, true, true, true, 9}));
  EXPECT_EQ(error_of(read_house_rules(value("[true,true,true,true,9,1]"))),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(error_of(read_house_rules(value("\"all\""))), "invalid type: string \"all\", expected struct HouseRules");
}

// The argument is a ready piece of JSON that is either empty or starts with a comma, since it
// follows the list of the loudest.
std::string recap_text(const char* busiest) {
  return std::string(R"({"name":"P","songs":1,"singers":1,"loudest":[{"singer":"A","applause":9}])") + busiest + "}";
}

// Missing and null both read as no busiest singer, and the file writer spells the absence out as
// null. The space after the colon in the searched text belongs to the file's layout; compact text
// has none.
TEST(ParsePastParties, BusiestMayBeMissingOrNull) {
  for (const char* busiest : {"", R"(,"busiest":null)"}) {
    auto parties = parse_parties(R"([{"opened":1,"folder":"P","recap":)" + recap_text(busiest) + R"(,"sung":[]}])");
    ASSERT_TRUE(parties.ok()) << parties.error().text();
    EXPECT_EQ(parties.value()[0].recap.busiest, std::nullopt);
    EXPECT_NE(write_past_parties_file(parties.value()).find("\"busiest\": null"), std::string::npos);
  }
  EXPECT_EQ(parse_parties("[]").value(), std::vector<PastParty>{});
  // Every level may be an array, but then busiest must be given, if only as null. With four
  // elements the recap is refused at column 20, its own closing bracket.
  EXPECT_EQ(parse_parties(R"([[1,"P",["P",1,1,[],null],[]]])").value().size(), 1u);
  EXPECT_EQ(error_of(parse_parties(R"([[1,"P",["P",1,1,[]],[]]])")),
            "invalid length 4, expected struct Recap with 5 elements at line 1 column 20");
}

// Applause is one byte in the object and the array form alike, so both 256 and -1 are refused.
// After the outer list closes, a space is fine but another bracket is not.
TEST(ParsePastParties, Refusals) {
  const std::string cases[][2] = {
      {R"([{"opened":1,"folder":"P","recap":)" + recap_text("") + "}]", "missing field `sung`"},
      {R"([{"opened":1,"folder":"P","recap":{"name":"P","songs":1,"singers":1,"loudest":[{"singer":"A","applause":256}]},"sung":[]}])",
       "invalid value: integer `256`, expected u8"},
      {R"([{"opened":1,"folder":"P","recap":{"name":"P","songs":1,"singers":1,"loudest":[["A",-1]]},"sung":[]}])",
       "invalid value: integer `-1`, expected u8"},
      {R"([{"opened":1,"folder":"P","recap":)" + recap_text("") + R"(,"sung":[]}] ])", "trailing characters"},
      {R"([{"opened":-1,"folder":"P","recap":)" + recap_text("") + R"(,"sung":[]}])",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(parse_parties(c[0]));
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c[1]) << c[0];
  }
}

// The code is put between quotes here, but the folder must bring its own, so that a case can write
// JSON escapes exactly as they would stand in the file.
std::string left_text(const char* code, const char* folder, const char* tail = "") {
  return std::string(R"([{"code":")") + code + R"(","opened":1,"folder":)" + folder + R"(,"ended":2,"recap":)" +
         recap_text("") + R"(,"told":false)" + tail + "}]";
}

TEST(ParseRooms, Refusals) {
  // The unchanged text must read first; otherwise the refusals below could come from a mistake in
  // the helper.
  ASSERT_TRUE(parse_rooms(left_text("abcdefghijk2", "\"P\"")).ok());
  EXPECT_EQ(parse_rooms(left_text("abcdefghijk2", "\"P\"", R"(,"newer":{"x":[1]})")).value().size(), 1u);
  // A second "told" is a duplicate even when its value has the wrong type, because the name is
  // checked before the value. Only a single "told":1 reaches the type error.
  const std::string cases[][2] = {
      {left_text("abcdefghijk2", "\"P\"", R"(,"told":true)"), "duplicate field `told`"},
      {left_text("abcdefghijk2", "\"P\"", R"(,"told":1)"), "duplicate field `told`"},
      {R"([{"code":"abcdefghijk2","opened":1,"folder":"P","ended":2,"recap":)" + recap_text("") + R"(,"told":1}])",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(parse_rooms(c[0]));
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c[1]) << c[0];
  }
}

// Names read back are joined to the data folder and put into the relay's addresses.
TEST(ParseRooms, UnsafeFolderNamesAndCodesDoNotRead) {
  const std::string cases[][3] = {
      {"abcdefghijk2", R"("..")", R"(invalid value: string "..", expected a folder name)"},
      {"abcdefghijk2", R"("")", R"(invalid value: string "", expected a folder name)"},
      {"abcdefghijk2", R"("../../.ssh")", R"(invalid value: string "../../.ssh", expected a folder name)"},
      {"abcdefghijk2", R"("a\\b")", R"(invalid value: string "a\\b", expected a folder name)"},
      {"abcdefghijk2", R"("/etc")", R"(invalid value: string "/etc", expected a folder name)"},
      {"abcdefghijk2", R"("a\u0000b")", R"(invalid value: string "a\0b", expected a folder name)"},
      {"../../admin?", R"("P")", R"(invalid value: string "../../admin?", expected a party code)"},
      {"abcdefghijkl", R"("P")", R"(invalid value: string "abcdefghijkl", expected a party code)"},
      {"abc", R"("P")", R"(invalid value: string "abc", expected a party code)"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(parse_rooms(left_text(c[0].c_str(), c[1].c_str())));
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c[2]) << c[0] << " " << c[1];
  }
  // The folder check also holds for the open party and the past parties. The columns, 58 and 27,
  // are the closing quote of the folder's value.
  const std::string party = R"({"code":"abcdefghijk2","name":"N","opened":5,"folder":"..","rules":{},"wishes":{}})";
  EXPECT_EQ(error_of(parse_party(party)), R"(invalid value: string "..", expected a folder name at line 1 column 58)");
  const std::string past = R"([{"opened":1,"folder":"a/b","recap":)" + recap_text("") + R"(,"sung":[]}])";
  EXPECT_EQ(error_of(parse_parties(past)), R"(invalid value: string "a/b", expected a folder name at line 1 column 27)");
}

}  // namespace
}  // namespace lvx
