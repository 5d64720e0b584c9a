/*
 * Pins how strictly the two readers treat JSON from the lyrics service: which bodies parse, how
 * many entries they give and which values count as present. Most cases go through
 * read_search_answer, where a single bad element must fail the whole body; read_get_answer is
 * checked with one good object and two refusals.
 */
#include "lyrics/answer.h"

#include <gtest/gtest.h>

namespace lvx::lyrics_api {
namespace {

TEST(SearchAnswer, ReadingRules) {
  struct Case {
    const char* body;
    int entries;  // -1: unreadable
    const char* why;
  };
  // Leniency ends at the known keys: an unknown key may repeat or hold nested values, while a
  // repeated or wrongly typed known key fails. The array form has to hold exactly five values,
  // with null standing for an absent one.
  const Case cases[] = {
      {"[]", 0, "empty"},
      {" [ ] \r\n\t", 0, "white space around"},
      {R"([{"duration":215},{"duration":215.0},{}])", 3, "integer, fraction, no keys"},
      {R"([{"id":1,"trackName":"x","extra":{"a":[1,{"b":null}]},"duration":1e2}])", 1, "unknown keys skipped"},
      {R"([{"duration":null,"instrumental":null,"plainLyrics":null,"syncedLyrics":null,"lyricsfile":null}])", 1,
       "nulls are absent"},
      {R"([{"x":1,"x":2}])", 1, "unknown keys may repeat"},
      {R"([[215,false,"p","s",null]])", 1, "array form of five"},
      {R"([[215,false,"p","s"]])", -1, "array form of four"},
      {R"([[215,false,"p","s",null,1]])", -1, "array form of six"},
      {R"([{"duration":"215"}])", -1, "duration as a string"},
      {R"([{"duration":215},{"duration":"215"}])", -1, "one bad element spoils all"},
      {R"([{"instrumental":0}])", -1, "instrumental as a number"},
      {R"([{"plainLyrics":5}])", -1, "text as a number"},
      {R"([{"syncedLyrics":{}}])", -1, "text as an object"},
      {R"([{"duration":1,"duration":2}])", -1, "a key twice"},
      {R"({"duration":215})", -1, "an object at the top"},
      {R"("text")", -1, "a string at the top"},
      {"[] []", -1, "a second value"},
      {"[", -1, "cut short"},
      {"", -1, "empty body"},
  };
  for (const auto& c : cases) {
    auto got = read_search_answer(c.body);
    if (c.entries < 0) {
      EXPECT_FALSE(got.ok()) << c.why;
    } else {
      ASSERT_TRUE(got.ok()) << c.why << ": " << got.error().text();
      EXPECT_EQ(static_cast<int>(got->size()), c.entries) << c.why;
    }
  }
}

TEST(SearchAnswer, ValuesAndTheDuplicatedKeyIsNamed) {
  auto got = read_search_answer(
      R"([{"duration":215,"instrumental":false,"plainLyrics":"   ","syncedLyrics":"","lyricsfile":"lines: []"}])");
  ASSERT_TRUE(got.ok());
  const Entry& e = got->at(0);
  EXPECT_EQ(e.duration, 215.0);
  EXPECT_EQ(e.instrumental, false);
  // Blank and empty texts must arrive unchanged, so a present but empty value stays distinct from
  // an absent one.
  EXPECT_EQ(e.plainLyrics, "   ");
  EXPECT_EQ(e.syncedLyrics, "") << "an empty string is present";
  EXPECT_EQ(e.lyricsfile, "lines: []");

  auto dup = read_search_answer(R"([{"syncedLyrics":"a","syncedLyrics":"b"}])");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().text().find("syncedLyrics"), std::string::npos) << dup.error().text();
}

TEST(GetAnswer, OneEntry) {
  auto got = read_get_answer(R"({"duration":180.5,"plainLyrics":"a\nb"})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->duration, 180.5);
  EXPECT_EQ(got->plainLyrics, "a\nb");
  EXPECT_FALSE(read_get_answer(R"([{"duration":1}])").ok()) << "an array of objects";
  // The object alone would parse; the x after it makes the body unreadable.
  EXPECT_FALSE(read_get_answer(R"({"duration":1} x)").ok());
}

TEST(SearchAnswer, DeepNestingInSkippedValuesIsRefused) {
  // The brackets are balanced and the key is unknown, so the 1000 levels of nesting are the only
  // thing to refuse: skipping a value still has a depth limit.
  const std::string deep = R"([{"extra":)" + std::string(1000, '[') + std::string(1000, ']') + "}]";
  EXPECT_FALSE(read_search_answer(deep).ok());
}

}  // namespace
}  // namespace lvx::lyrics_api
