#include "common/text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace lvx {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Text, LowerCasingIsTheFullMappingOfTheRootLocale) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"ABC xyz 123", "abc xyz 123"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"İstanbul", "i\xcc\x87stanbul"},  // dotted capital I: i and a combining dot
      {"I", "i"},                        // not the dotless ı of Turkish
      {"ß", "ß"},
      {"ẞ", "ß"},
      {"ΟΔΟΣ ΣΑ", "οδος σα"},  // final sigma at a word's end only
      {"ǅ", "ǆ"},             // title-case digraph
      {"ÅNGSTRÖM", "ångström"},
      {"𐐀", "𐐨"},  // outside the Basic Multilingual Plane
      {"Anna\nBEN", "anna\nben"},
      {"\xff" "A\xe2\x82Z", "\xff" "a\xe2\x82z"},  // ill-formed bytes stay as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

TEST(Text, LowerCasingIgnoresTheProcessLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string lowered = to_lower("I İ");
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(lowered, "i i\xcc\x87");
}

TEST(Text, SplitsOnUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, Pieces> cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  Anna  Ben ", {"Anna", "Ben"}},
      {"a\tb\nc\r\nd", {"a", "b", "c", "d"}},
      {"a\u00a0b\u3000c\u2028d\u0085e\u2003f", {"a", "b", "c", "d", "e", "f"}},
      {"a\u200bb", {"a\u200bb"}},  // the zero-width space is not white space
      {"\xff \xfe\x41", {"\xff", "\xfe\x41"}},
  };
  for (const auto& [in, pieces] : cases) EXPECT_EQ(split_white_space(in), pieces) << in;
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"\u3000 Tonight at ours\u00a0\n", "Tonight at ours"},
      {"a", "a"},
      {" a b ", "a b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Text, CountsAndCutsWholeCodePoints) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case counts[] = {
      {"", 0},      {"abc", 3},   {"é", 1},
      {"🎤", 1},    {"i\xcc\x87", 2},
      {"\xff\xfe", 2},   // each stray byte on its own
      {"\xe2\x82", 1},   // a sequence cut short is one unit
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : counts) EXPECT_EQ(code_point_count(c.text), c.count) << c.text;

  struct Cut {
    std::string text;
    std::size_t n;
    std::string first;
  };
  const Cut firsts[] = {
      {"a🎤b", 2, "a🎤"}, {"a🎤b", 0, ""}, {"a🎤b", 9, "a🎤b"}, {"ééé", 2, "éé"}, {"\xe2\x82z", 1, "\xe2\x82"},
  };
  for (const auto& c : firsts) EXPECT_EQ(first_code_points(c.text, c.n), c.first) << c.text << " " << c.n;

  const Cut bytes[] = {
      {"a🎤b", 4, "a"}, {"a🎤b", 5, "a🎤"}, {"a🎤b", 6, "a🎤b"}, {"ééé", 3, "é"}, {"ééé", 0, ""}, {"abc", 2, "ab"},
  };
  for (const auto& c : bytes) EXPECT_EQ(cut_to_bytes(c.text, c.n), c.first) << c.text << " " << c.n;
}

TEST(Text, ValidatesUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"é🎤\u00a0", true},
      {std::string("a\0b", 3), true},
      {"\xff", false},              // never a UTF-8 byte
      {"\xc3", false},              // lead byte without its continuation
      {"\x80", false},              // continuation without a lead
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong slash
      {"\xed\xa0\x80", false},      // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"ok\xe2\x82", false},        // cut at the end
  };
  for (const auto& [in, valid] : cases) EXPECT_EQ(is_valid_utf8(in), valid) << testing::PrintToString(in);
}

TEST(Text, LoggableTextsAreOneLineAndCutWithTheCountLeftOut) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"plain words", 50, "plain words"},
      {"a\nb\rc\td", 50, "a\\nb\\rc\\td"},
      {"\x1b[2K\x07\x7f", 50, "\\x1b[2K\\x07\\x7f"},
      {std::string("nul\0here", 8), 50, "nul\\x00here"},
      {"C1 \xc2\x85 next", 50, "C1 \\u0085 next"},      // a next-line control in UTF-8
      {"bad \xff\xc3 end", 50, "bad \\xff\\xc3 end"},   // ill-formed bytes never pass raw
      {"Ünïcödé stays", 50, "Ünïcödé stays"},
      {"abcdefgh", 3, "abc\u2026 (5 more characters)"},
      {"ab\n\n\n", 3, "ab\\n\u2026 (2 more characters)"},  // an escape is one character
      {"ééééé", 2, "éé\u2026 (3 more characters)"},
      {"exactly", 7, "exactly"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggable(c.in, c.max), c.out) << c.in;
}

}  // namespace
}  // namespace lvx
