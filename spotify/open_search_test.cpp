/*
 * Tests the song search that works without an account, and the reading of a single linked track,
 * against a fake server with prepared answers. A search asks the catalogue for songs, then asks
 * for their Spotify ids by artist, album and title, and gives songs left without an id a second
 * try under their contributors' names. The fake records its requests, so the tests check how many
 * were sent and what they held as well as the songs that come back. Answers set with standing
 * serve repeated requests, while those given to queue are used up in order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "spotify/client.h"
#include "spotify/client_fixture.h"

namespace lvx {
namespace {

using Code = SpotifyError::Code;
using testing::json_answer;

constexpr const char* kSearch = "GET /search";
constexpr const char* kLookup = "POST /spotify-id-from-metadata/json";

// Pads to the 22 characters of a Spotify id: id_of(12) is "Trk12" and 17 times "x". The client
// passes over ids of another length, as "tooShort" shows further down.
std::string id_of(int n) {
  std::string id = "Trk" + std::to_string(n);
  return id + std::string(22 - id.size(), 'x');
}

// One song as the catalogue describes it. The duration is in seconds and differs per song, so song
// 3 has 203 and must arrive as 203000 milliseconds.
nlohmann::json found(int id, std::vector<std::string> contributors = {}) {
  nlohmann::json song = {{"id", id},
                         {"title", "Song " + std::to_string(id)},
                         {"duration", 200 + id},
                         {"rank", 1},
                         {"artist", {{"id", 1}, {"name", "Artist " + std::to_string(id)}}},
                         {"album", {{"id", 2}, {"title", "Album " + std::to_string(id)}}}};
  // Without names the key is left out altogether, as in the search answers here; the track details
  // are what supply contributors.
  if (!contributors.empty()) {
    song["contributors"] = nlohmann::json::array();
    for (const auto& name : contributors) song["contributors"].push_back({{"name", name}, {"role", "Main"}});
  }
  return song;
}

using OpenSearch = SpotifyFixture;

// Keeps the catalogue and the id lookup in step. map must build the same artist, album and title
// as found does, or the fake knows no id for the song.
class OpenSearchOf : public SpotifyFixture {
 protected:
  // A catalogue answer of songs 1..count, and ids for those in `mapped`.
  void catalogue(int count, const std::vector<int>& mapped) {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 1; i <= count; ++i) data.push_back(found(i));
    open.standing(kSearch, json_answer(nlohmann::json{{"data", data}, {"total", count}}.dump()));
    for (const int i : mapped) map(i, id_of(i));
  }
  void map(int i, const std::string& id) {
    open.map_ids("Artist " + std::to_string(i), "Album " + std::to_string(i), "Song " + std::to_string(i), {id});
  }
};

// Songs 3 and 7 share an id, so 12 songs become 11 and the earlier one keeps its place. As each
// song has an id at the first try, one search and one lookup are enough.
TEST_F(OpenSearchOf, TwelveSongsFoundAtOnceAreTwoRequestsWithoutDuplicates) {
  catalogue(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  map(7, id_of(3));  // two catalogue songs that are one Spotify track
  auto songs = client().open_search("blue sky");
  ASSERT_TRUE(songs.ok()) << songs.error().text();
  EXPECT_EQ(songs->size(), 11u);
  EXPECT_EQ(open.total(), 2u);
  EXPECT_EQ((*songs)[2], (Song{"spotify:track:" + id_of(3), "Song 3", "Artist 3", "Artist 3", "Album 3", 203000}));
  for (const auto& song : *songs) EXPECT_NE(song.title, "Song 7");

  const auto seen = open.seen();
  EXPECT_EQ(seen[0].query, (std::vector<std::pair<std::string, std::string>>{{"q", "blue sky"}, {"limit", "12"}}));
  EXPECT_EQ(seen[0].user_agent, "LorvaneVudev/0.4.0");
  EXPECT_EQ(seen[1].user_agent, "LorvaneVudev/0.4.0");
  EXPECT_TRUE(seen[1].content_type.starts_with("application/json"));
  // The body is compared as text, so its indentation and the order of its keys are pinned along
  // with the names.
  EXPECT_TRUE(seen[1].body.starts_with("[\n  {\n    \"artist_name\": \"Artist 1\",\n    \"release_name\": \"Album 1\",\n"
                                       "    \"track_name\": \"Song 1\"\n  },\n"))
      << seen[1].body;
  EXPECT_EQ(client().open_search("blue sky").value(), songs.value()) << "nothing is cached, nothing changes";
}

// Details are fetched for at most five songs. Of these only 3 and 5 reach the second lookup: song
// 1 has a single contributor, 4 names none and 6 has no details.
TEST_F(OpenSearchOf, SongsWithoutAnIdAreLookedUpAgainByTheirContributors) {
  catalogue(9, {2});  // eight songs without an id: 1, 3, 4, 5, 6, 7, 8, 9
  open.standing("GET /track/1", json_answer(found(1, {"Solo"}).dump()));
  open.standing("GET /track/3", json_answer(found(3, {"A", "B", "C"}).dump()));
  open.standing("GET /track/4", json_answer(R"({"id":4})"));
  open.standing("GET /track/5", json_answer(found(5, {"D", "E"}).dump()));
  // 6 has no details at all (the fake answers 404).
  open.map_ids("A, B, C", "Album 3", "Song 3", {"tooShort", id_of(3)});
  auto songs = client().open_search("words");
  ASSERT_TRUE(songs.ok()) << songs.error().text();
  // Song 2 has its id from the first lookup and song 3 from the second, where the id of the wrong
  // length is skipped for the next one. Song 5 is asked for again but still has no id.
  ASSERT_EQ(songs->size(), 2u);
  EXPECT_EQ((*songs)[0].uri, "spotify:track:" + id_of(2));
  // The contributors replace the artist as performers, while "Artist 3" remains in the field after
  // them.
  EXPECT_EQ((*songs)[1], (Song{"spotify:track:" + id_of(3), "Song 3", "A, B, C", "Artist 3", "Album 3", 203000}));

  for (int i : {1, 3, 4, 5, 6}) EXPECT_EQ(open.count("GET /track/" + std::to_string(i)), 1u) << i;
  for (int i : {7, 8, 9}) EXPECT_EQ(open.count("GET /track/" + std::to_string(i)), 0u) << i;
  const auto lookups = open.lookups();
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[1], (std::vector<std::vector<std::string>>{{"A, B, C", "Album 3", "Song 3"},
                                                               {"D, E", "Album 5", "Song 5"}}));
  // One search, two lookups and five requests for details make 8.
  EXPECT_EQ(open.total(), 8u);
}

TEST_F(OpenSearchOf, ALookupThatComesBackMixedUp) {
  catalogue(2, {1});
  // Two songs were asked for and one entry comes back. The entries carry no names, so they can be
  // matched only by position, and a wrong count makes the whole answer unusable.
  open.queue(kLookup, json_answer(R"([{"spotify_track_ids":[]}])"));
  EXPECT_EQ(error_of(client().open_search("x")), SpotifyError::other("the song names came back mixed up"));

  // In the second lookup it only loses that lookup's songs.
  open.standing("GET /track/2", json_answer(found(2, {"P", "Q"}).dump()));
  open.map_ids("P, Q", "Album 2", "Song 2", {id_of(2)});
  // The first lookup now has two entries, the second without ids, so song 2 goes on to the second
  // lookup. That one answers with no entries for one song, which costs song 2 but keeps song 1.
  open.queue(kLookup, json_answer(R"([{"spotify_track_ids":[")" + id_of(1) + R"("]},{}])"));
  open.queue(kLookup, json_answer(R"([])"));
  auto songs = client().open_search("x");
  ASSERT_TRUE(songs.ok()) << songs.error().text();
  ASSERT_EQ(songs->size(), 1u);
  EXPECT_EQ((*songs)[0].title, "Song 1");
}

// An answer without "data" counts as an empty result, not as a failure, and no lookup follows.
TEST_F(OpenSearchOf, NothingFoundIsOneRequest) {
  open.standing(kSearch, json_answer(R"({"total":0})"));
  auto songs = client().open_search("nothing at all");
  ASSERT_TRUE(songs.ok()) << songs.error().text();
  EXPECT_TRUE(songs->empty());
  EXPECT_EQ(open.total(), 1u);
}

// A failed status from the catalogue, a song lacking its fields and a failed lookup each give
// Other; only a failed connection gives Unreachable.
TEST_F(OpenSearch, FailuresOfTheServices) {
  open.queue(kSearch, json_answer(R"({"error":{}})", 500));
  EXPECT_EQ(error_of(client().open_search("x")).code, Code::Other);
  open.queue(kSearch, json_answer(R"({"data":[{"id":1}]})"));
  EXPECT_EQ(error_of(client().open_search("x")).code, Code::Other);
  open.queue(kSearch, json_answer(R"({"data":[)" + found(1).dump() + "]}"));
  open.queue(kLookup, json_answer("{}", 502));
  EXPECT_EQ(error_of(client().open_search("x")).code, Code::Other);

  SpotifyServices s = services();
  // Nothing is expected to listen on port 1, so the connection itself fails. The client is built
  // by hand because client() uses the fixture's own addresses.
  s.catalogue = "http://127.0.0.1:1";
  WebSpotifyClient nowhere(platform(), SpotifyClientOptions{s, nullptr, nullptr});
  EXPECT_EQ(error_of(nowhere.open_search("x")), SpotifyError::of(Code::Unreachable));

  // Without the addresses of the two public services the search says it is not there.
  WebSpotifyClient unset(platform(), SpotifyClientOptions{SpotifyServices{}, nullptr, nullptr});
  EXPECT_EQ(error_of(unset.open_search("x")), SpotifyError::other("the search without an account is not available"));
}

TEST_F(OpenSearch, ALinkBecomesASongThroughOembed) {
  const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
  open.standing("GET /oembed", json_answer(R"({"title":"Blue Sky","type":"rich","html":"<iframe>"})"));
  auto song = client().oembed_song(id);
  ASSERT_TRUE(song.ok()) << song.error().text();
  // The answer holds only a title, so "From Spotify" fills the performer's place, and album and
  // duration stay empty and 0.
  EXPECT_EQ(song.value(), (Song{"spotify:track:" + id, "Blue Sky", "From Spotify", "", "", 0}));
  // The link in the query is the public one, whatever address the API has.
  EXPECT_EQ(open.seen().back().query,
            (std::vector<std::pair<std::string, std::string>>{{"url", "https://open.spotify.com/track/" + id}}));
  // Takes the place of the earlier standing answer for the same path, so the same id now meets a
  // 404.
  open.standing("GET /oembed", json_answer(R"({"error":"not found"})", 404));
  EXPECT_EQ(error_of(client().oembed_song(id)).code, Code::Other);
}

}  // namespace
}  // namespace lvx
