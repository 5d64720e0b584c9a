/*
 * Checks the rules on records that need no JSON: the ranges settings are forced into, the settings
 * of a first start, the results made from a sung entry, and which codes and folder names are
 * accepted. Most tests walk a table of cases and print the case on failure. The settings and
 * results are plain values, so every case starts fresh and shares nothing with the next.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/records/party.h"
#include "app/records/safe_names.h"
#include "app/records/settings.h"

namespace lvx {
namespace {

// A finite value outside the range goes to the nearer bound, but an infinite or NaN one goes to a
// fixed value of that field: an infinite volume becomes 0.5, not 1.0. The pointer to member lets
// one table cover many fields.
TEST(ClampSettings, BringsEveryValueIntoItsRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float Settings::*field;
    float in;
    float out;
  };
  const Case cases[] = {
      {"volume above", &Settings::volume, 2.0f, 1.0f},
      {"volume below", &Settings::volume, -1.0f, 0.0f},
      {"volume infinite", &Settings::volume, inf, 0.5f},
      {"vocals nan", &Settings::vocals, nan, 0.0f},
      {"master -inf", &Settings::master, -inf, 1.0f},
      {"mic nan", &Settings::micVolume, nan, 0.4f},
      {"second mic inf", &Settings::secondMicVolume, inf, 0.4f},
      {"echo nan", &Settings::echo, nan, 0.35f},
      {"board nan", &Settings::boardVolume, nan, 0.6f},
      {"board above", &Settings::boardVolume, 7.0f, 1.0f},
      {"ui scale small", &Settings::uiScale, 0.1f, 0.5f},
      {"ui scale large", &Settings::uiScale, 9.0f, 1.5f},
      {"ui scale nan", &Settings::uiScale, nan, 1.0f},
      {"in range kept", &Settings::echo, 0.2f, 0.2f},
  };
  for (const Case& c : cases) {
    Settings s;
    s.*c.field = c.in;
    EXPECT_EQ(clamp_settings(s).*c.field, c.out) << c.what;
  }
  Settings s;
  s.lyricsOffsetMs = -9000;
  s.pauseSeconds = 500;
  EXPECT_EQ(clamp_settings(s).lyricsOffsetMs, -5000);
  EXPECT_EQ(clamp_settings(s).pauseSeconds, 120u);
  // The largest 32-bit number must come down to 5000, and a pause exactly on the bound of 120
  // stays as it is.
  s.lyricsOffsetMs = std::numeric_limits<std::int32_t>::max();
  s.pauseSeconds = 120;
  EXPECT_EQ(clamp_settings(s).lyricsOffsetMs, 5000);
  EXPECT_EQ(clamp_settings(s).pauseSeconds, 120u);
}

TEST(SettingsDefaults, FirstStartShowsTheGuide) {
  EXPECT_FALSE(Settings::defaults().guided);
  EXPECT_TRUE(Settings{}.guided);
  // With guided set to true the two are equal, which proves that no other field differs.
  Settings d = Settings::defaults();
  d.guided = true;
  EXPECT_EQ(d, Settings{});
}

Entry entry(std::optional<std::string> rival) {
  Entry e;
  e.id = 4;
  e.singer = "A";
  e.rival = std::move(rival);
  e.song.title = "Song";
  e.song.artist = "Band";
  return e;
}

// Scores go by position: the first to the singer, the second to the rival. A solo entry makes one
// record and ignores the 12, and a missing score stays nullopt, not 0. The last field is true only
// on the rival's record.
TEST(AddSungResults, OneRecordPerSingerWithTheirScore) {
  using Scores = std::vector<std::uint8_t>;
  auto solo = add_sung_results(entry(std::nullopt), Scores{87, 12});
  ASSERT_EQ(solo.size(), 1u);
  EXPECT_EQ(solo[0], (Sung{"A", "Song", "Band", 87, false}));
  EXPECT_EQ(add_sung_results(entry(std::nullopt), Scores{})[0].applause, std::nullopt);

  struct Case {
    Scores scores;
    std::optional<std::uint8_t> first, second;
  };
  for (const Case& c : {Case{{60, 75}, 60, 75}, Case{{60}, 60, std::nullopt}, Case{{}, std::nullopt, std::nullopt}}) {
    auto battle = add_sung_results(entry("B"), c.scores);
    ASSERT_EQ(battle.size(), 2u);
    EXPECT_EQ(battle[0], (Sung{"A", "Song", "Band", c.first, false}));
    EXPECT_EQ(battle[1], (Sung{"B", "Song", "Band", c.second, true}));
  }
}

// A code has exactly twelve characters, and l and o are not among them. The last bad case has the
// right length, so it is its final non-ASCII byte that must be refused.
TEST(SafeNames, PartyCodesUseTheirAlphabetAndLength) {
  EXPECT_TRUE(is_party_code("abcdefghjk23"));
  EXPECT_TRUE(is_party_code("zz9988776655"));
  for (const char* bad : {"", "abcdefghjk2", "abcdefghjk234", "abcdefghjkl2", "abcdefghjko2", "abcdefghjk01",
                          "ABCDEFGHJK23", "abc/efghjk23", "abc?efghjk23", "abcdefghjk2\xc3"}) {
    EXPECT_FALSE(is_party_code(bad)) << bad;
  }
}

// Dots are refused only when they are the whole name, "." or "..", so "..a" passes. Both kinds of
// slash are refused anywhere.
TEST(SafeNames, FolderNamesAreOneComponent) {
  for (const char* good : {"Party", "Anna's 30th", "Party 2", "..a", "a..", "Fête ☃"}) {
    EXPECT_TRUE(is_safe_folder_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "/etc", "..\\x", "a\\b", "../photos"}) {
    EXPECT_FALSE(is_safe_folder_name(bad)) << bad;
  }
  // The length is given because a plain C string would end at the zero byte and only "a" would be
  // checked.
  EXPECT_FALSE(is_safe_folder_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace lvx
