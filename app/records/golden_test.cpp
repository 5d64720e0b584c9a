// Each stored file and snapshot written from a rich record equals its checked-in golden
// file byte for byte (written by testdata/make_fixtures.py, not by our writers), and reads
// back to an equal record.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/records/lineup.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "app/records/samples.h"
#include "app/records/settings.h"
#include "app/records/songs.h"
#include "app/records/view_json.h"

namespace lvx {
namespace {

// Looks under LVX_SOURCE_DIR, or under the working directory when that is not set. A file that
// cannot be opened gives an empty string, so a wrong root shows up as a failed comparison in the
// calling test.
std::string golden(const std::string& name) {
  const char* root = std::getenv("LVX_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/app/records/testdata/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value. After
// a failure it returns T{}, so the caller's comparison can still run, and error() is asked for
// only when there is one.
template <class T>
T read_back(const Result<T>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : T{};
}

// The golden comparison is needed beside the read-back: a writer and a parser that shared a
// mistake would still agree with each other.
TEST(GoldenFiles, SettingsFile) {
  std::string text;
  json::write_file(text, samples::settings());
  EXPECT_EQ(text, golden("settings.json"));
  EXPECT_EQ(read_back(parse_settings(text)), samples::settings());
}

TEST(GoldenFiles, LineupFile) {
  const std::string text = write_lineup(samples::lineup());
  EXPECT_EQ(text, golden("lineup.json"));
  EXPECT_EQ(read_back(parse_lineup(text)), samples::lineup());
}

TEST(GoldenFiles, SongsFile) {
  const std::string text = write_songs(samples::tunings());
  EXPECT_EQ(text, golden("songs.json"));
  EXPECT_EQ(read_back(parse_songs(text)), samples::tunings());
}

TEST(GoldenFiles, PartyFile) {
  const std::string text = write_party(samples::party());
  EXPECT_EQ(text, golden("party.json"));
  // parse_party yields an optional, since the file may hold null, so the sample is wrapped to
  // compare like with like.
  EXPECT_EQ(read_back(parse_party(text)), std::optional<OpenParty>(samples::party()));
}

TEST(GoldenFiles, PastPartiesFile) {
  const std::string text = write_past_parties_file(samples::past_parties());
  EXPECT_EQ(text, golden("parties.json"));
  EXPECT_EQ(read_back(parse_parties(text)), samples::past_parties());
}

TEST(GoldenFiles, RoomsFile) {
  const std::string text = write_rooms_file(samples::rooms());
  EXPECT_EQ(text, golden("rooms.json"));
  EXPECT_EQ(read_back(parse_rooms(text)), samples::rooms());
}

TEST(GoldenFiles, EmptyLists) {
  EXPECT_EQ(write_past_parties_file({}), "[]");
  EXPECT_EQ(write_rooms_file({}), "[]");
  EXPECT_EQ(write_songs({}), "{}");
  // A default on a field fills in a key missing on reading; it does not drop the key on writing,
  // so both keys appear here.
  EXPECT_EQ(write_lineup({}), "{\n  \"lastId\": 0,\n  \"entries\": []\n}");
}

// The two snapshot tests check writing only; nothing is read back.
TEST(GoldenView, EmptySnapshot) { EXPECT_EQ(write_view(samples::empty_view()), golden("view_empty.json")); }

TEST(GoldenView, BusySnapshot) { EXPECT_EQ(write_view(samples::busy_view()), golden("view_busy.json")); }

// Guests choose these texts; whatever their length and script, a save reads back whole.
TEST(GoldenFiles, GuestTextsOfAnyLengthAndScriptReadBack) {
  OpenParty party = samples::party();
  std::string long_name;
  // One round is 12 bytes, so the name reaches 60,000. It mixes a four-byte and a three-byte
  // character with a quote, a backslash and a control character, which JSON must escape.
  for (int i = 0; i < 5000; ++i) long_name += "\xF0\x9F\x8E\xA4 \xE4\xB8\xAD\"\\\x01/";
  party.wishes.waiting[0].singer = long_name;
  // The explicit length of 10 keeps the text after the NUL; without it the string would be just
  // "nul".
  party.wishes.waiting[1].singer = std::string("nul\0inside", 10);
  party.wishes.waiting[2].song.title = "\xE2\x80\xAE\xE2\x80\x8B\xEF\xBB\xBF";  // bidi override, zero width, BOM
  const std::string text = write_party(party);
  EXPECT_EQ(read_back(parse_party(text)), std::optional<OpenParty>(party));
}

}  // namespace
}  // namespace lvx
