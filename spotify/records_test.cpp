/*
 * Pins which bodies the record readers accept, which they refuse and with what words, and the
 * exact text of the two request bodies. Tables of cases go through check together with the reader
 * to try; the lines after a table look at the values read, which check does not compare. The tests
 * share no state and need no service, since each body is a literal.
 */
#include "spotify/records.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

// Whether a body reads, and the words its error must hold.
struct Case {
  std::string body;
  bool reads;
  // Empty words are found in every text, so such a case asks only that the body is refused and
  // that the error tells its place.
  std::string words = "";
};

// `read` can be any callable that takes the body and returns a Result; `record` serves only to
// label failures.
template <class Read>
void check(const char* record, const std::vector<Case>& cases, Read read) {
  for (const auto& c : cases) {
    auto got = read(c.body);
    EXPECT_EQ(got.ok(), c.reads) << record << ": " << c.body << (got.ok() ? "" : " gave " + got.error().text());
    if (!got.ok()) {
      EXPECT_NE(got.error().text().find(c.words), std::string::npos) << record << ": " << got.error().text();
      // Asked of each refused body, whatever its words: an error without a position fails the
      // test.
      EXPECT_NE(got.error().text().find(" at line "), std::string::npos) << got.error().text();
    }
  }
}

TEST(AnswerRecords, ReadingRules) {
  // The number cases mark the bounds of expires_in: 0 reads, while 3600.0, 1e3 and -1 do not, and
  // 18446744073709551616 is 2^64, one more than 64 bits hold. A refresh_token given first as null
  // and then as "b" is still a duplicate, so a null counts as given.
  check("Answer",
        {
            {R"({"access_token":"a","token_type":"Bearer","expires_in":3600})", true},
            {R"({"access_token":"a","expires_in":3600,"refresh_token":null})", true},
            {R"({"access_token":"a","expires_in":3600,"scope":{"deep":[1,{"x":null}]}})", true},
            {R"(  {"access_token":"a","expires_in":0}  )", true},
            {R"({"access_token":"a"})", false, "missing field `expires_in`"},
            {R"({"access_token":"a","expires_in":3600.0})", false, "expected u64"},
            {R"({"access_token":"a","expires_in":1e3})", false, ""},
            {R"({"access_token":"a","expires_in":-1})", false, ""},
            {R"({"access_token":"a","expires_in":18446744073709551616})", false, ""},
            {R"({"access_token":"a","expires_in":1,"expires_in":2})", false, "duplicate field `expires_in`"},
            {R"({"access_token":"a","expires_in":1,"refresh_token":null,"refresh_token":"b"})", false,
             "duplicate field `refresh_token`"},
            {R"({"access_token":"a","expires_in":1,"extra":[1,}})", false, ""},
            {R"({"access_token":"a","expires_in":1} x)", false, ""},
            {R"({"access_token":"a","expires_in":1}{})", false, ""},
            {R"(5)", false, ""},
            {R"(null)", false, ""},
        },
        read_answer);
  auto answer = read_answer(R"({"expires_in":3600,"access_token":"a\u0062"})");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->access_token, "ab");
  EXPECT_EQ(answer->refresh_token, std::nullopt);
  EXPECT_EQ(read_answer(R"({"access_token":"a","expires_in":1,"refresh_token":"r"})")->refresh_token, "r");

  // An empty body, no JSON, an array, a value of the wrong kind and a repeated key all end in the
  // same empty error.
  for (const char* body : {"", "not json", "[]", R"({"error":5})", R"({"error":"a","error":"b"})"}) {
    EXPECT_EQ(read_refusal(body).error, "") << body;
  }
  EXPECT_EQ(read_refusal(R"({"error":"invalid_grant","error_description":"Invalid refresh token"})").error,
            "invalid_grant");
}

TEST(WebApiRecords, ReadingRules) {
  // The third body lacks "id" as well, yet the error names is_restricted: a device without an id
  // is accepted. The flag itself takes neither null nor the string "false".
  check("Players",
        {
            {R"({"devices":[{"id":null,"name":"n","type":"Computer","is_restricted":false,"volume_percent":null}]})",
             true},
            {R"({"devices":[]})", true},
            {R"({"devices":[{"name":"n","type":"Computer"}]})", false, "missing field `is_restricted`"},
            {R"({"devices":[{"name":"n","type":"Computer","is_restricted":null}]})", false, ""},
            {R"({"devices":[{"name":"n","type":"Computer","is_restricted":"false"}]})", false, ""},
            {R"({"devices":null})", false, ""},
            {R"({"devices":[null]})", false, ""},
            {R"({})", false, "missing field `devices`"},
        },
        read_players);
  EXPECT_EQ(read_players(R"({"devices":[{"id":null,"name":"n","type":"t","is_restricted":true}]})")->devices[0].id,
            std::nullopt);

  // An optional count may be left out, but one without its total is refused, and the error then
  // covers the whole answer.
  check("Lists",
        {
            {R"({"items":[{"id":"a","name":"A"},null,{"id":"b","name":"B","tracks":{"total":3}}]})", true},
            {R"({"items":[{"id":"a","name":"A","items":{"href":"x"}}]})", false, "missing field `total`"},
            {R"({"items":[{"id":"a"}]})", false, "missing field `name`"},
        },
        read_lists);
  auto lists = read_lists(R"({"items":[{"id":"a","name":"A"},null]})");
  ASSERT_EQ(lists->items.size(), 2u);
  EXPECT_FALSE(lists->items[0]->items.has_value());
  EXPECT_FALSE(lists->items[0]->tracks.has_value());
  EXPECT_FALSE(lists->items[1].has_value());

  // A null song is an empty slot, while an incomplete song spoils its page. Playlist pages below
  // differ in this.
  check("Hits",
        {
            {R"({"tracks":{"items":[null]}})", true},
            {R"({"tracks":{"items":[{"uri":"u","name":"n","artists":[],"album":{"name":"a"}}]}})", false,
             "missing field `duration_ms`"},
            {R"({"tracks":{"items":[{"uri":"u","name":"n","artists":null,"album":{"name":"a"},"duration_ms":1}]}})",
             false, ""},
        },
        read_hits);

  // A repeated key inside a song value passes because the value is kept raw; a repeated "item" or
  // "next" belongs to the record itself and is refused.
  check("ListSongs",
        {
            {R"({"items":[{"item":{"a":1,"a":2}},{"track":7},{}]})", true},
            {R"({"items":[{"item":null,"item":null}]})", false, "duplicate field `item`"},
            {R"({"items":[],"next":null,"next":"x"})", false, "duplicate field `next`"},
        },
        read_list_songs);
  const std::string hit = R"({"uri":"u","name":"n","artists":[{"name":"x"}],"album":{"name":"a"},"duration_ms":1})";
  // Four entries in order: an incomplete item beside a good track, a null item beside a good
  // track, an empty entry, and a track alone. They must give nothing, a song, nothing and a song.
  auto page = read_list_songs(R"({"items":[{"item":{"uri":"u","name":"n"},"track":)" + hit + R"(},{"item":null,"track":)" +
                              hit + R"(},{},{"track":)" + hit + "}]}");
  ASSERT_TRUE(page.ok()) << page.error().text();
  EXPECT_FALSE(list_song_hit(page->items[0]).has_value()) << "an incomplete item never falls back to track";
  EXPECT_EQ(list_song_hit(page->items[1])->artists[0].name, "x");
  EXPECT_FALSE(list_song_hit(page->items[2]).has_value());
  EXPECT_TRUE(list_song_hit(page->items[3]).has_value());
}

TEST(OpenSearchRecords, ReadingRules) {
  // The outer braces are left off so that a case can add further keys, such as a second "id",
  // before closing the object.
  const std::string song = R"("id":7,"title":"t","duration":215,"artist":{"name":"a"},"album":{"title":"l"})";
  check("Page",
        {
            {"{}", true},
            {R"({"data":[{)" + song + "}]}", true},
            {R"({"data":[{)" + song + R"(,"contributors":null}]})", false, ""},
            {R"({"data":[{)" + song + R"(,"id":8}]})", false, "duplicate field `id`"},
        },
        read_catalogue_page);
  auto found = read_found("{" + song + "}");
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->contributors.empty());
  EXPECT_EQ(found->duration, 215u);

  check("Match", {{R"([{}, {"spotify_track_ids":["a"]}])", true}, {R"([{"spotify_track_ids":[1]}])", false, ""},
                  {R"({"spotify_track_ids":[]})", false, ""}},
        read_matches);
  // A match without the key gives an empty list of ids, not an error.
  EXPECT_TRUE(read_matches("[{}]")->at(0).spotify_track_ids.empty());
  check("About", {{R"({"title":"x","html":"<b>"})", true}, {"{}", false, "missing field `title`"}}, read_about);
}

TEST(RequestBodies, AreWrittenAsTheServicesRead) {
  EXPECT_EQ(play_body("spotify:track:a\"b"), R"({"position_ms":0,"uris":["spotify:track:a\"b"]})");
  // The text must match to the last character: two blanks per level, keys in record order and no
  // line break at the end. The comma in "A, B" stays inside its string.
  EXPECT_EQ(lookup_body({{"A, B", "L", "T"}}),
            "[\n  {\n    \"artist_name\": \"A, B\",\n    \"release_name\": \"L\",\n    \"track_name\": \"T\"\n  }\n]");
}

}  // namespace
}  // namespace lvx
