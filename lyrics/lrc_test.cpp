/*
 * Tests the LRC reader from single tags up to whole texts. Parsed lines are reduced to start and
 * text by one helper, which also checks that LRC input never yields an end or word timing. A large
 * table covers the tag grammar, and shorter tests cover line splitting, sorting and the limit on
 * text lines.
 */
#include "lyrics/lrc.h"

#include <gtest/gtest.h>

#include <string>

namespace lvx {
namespace {

struct Timed {
  std::uint32_t start_ms;
  std::string text;
  // Lets whole vectors be compared in one expectation.
  friend bool operator==(const Timed&, const Timed&) = default;
};

// Uses EXPECT because the fatal ASSERT macros need a function that returns void.
std::vector<Timed> timed(const std::vector<LyricLine>& lines) {
  std::vector<Timed> out;
  for (const auto& l : lines) {
    EXPECT_FALSE(l.end_ms.has_value());
    EXPECT_TRUE(l.words.empty());
    out.push_back({l.start_ms, l.text});
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Timed;
// failed comparisons then show readable values.
void PrintTo(const Timed& t, std::ostream* os) { *os << t.start_ms << " \"" << t.text << "\""; }

// The first bad tag stops the reading of tags. If it is the first one, the line yields nothing;
// after a good tag, it stays in the text, as with "[chorus] hey". The range check on the seconds
// comes before rounding: 59.9996 is below 60 and passes, then 59'999.6 ms rounds to 60'000.
TEST(ParseSyncedLine, TagsAndTheirLimits) {
  struct Case {
    const char* line;
    std::vector<Timed> expected;
    const char* why;
  };
  const Case cases[] = {
      {"[00:12.34]Hello", {{12'340, "Hello"}}, "minutes and seconds"},
      {"[00:12.345] three decimals", {{12'345, "three decimals"}}, "taken as they are"},
      {"[00:12.3456]x", {{12'346, "x"}}, "a fourth decimal is rounded"},
      {"[00:12.0005]x", {{12'001, "x"}}, "halves round away from zero"},
      {"[00:59.9996]x", {{60'000, "x"}}, "rounds up into the next minute"},
      {"[0:5]x", {{5'000, "x"}}, "no leading zeros, no fraction"},
      {"[1:02.50] [1:10.00] Chorus", {{62'500, "Chorus"}, {70'000, "Chorus"}}, "two tags, blank between"},
      {"[00:30.00]", {{30'000, ""}}, "a tag alone marks a pause"},
      {"[ar: Somebody]", {}, "header tag"},
      {"[offset:+500]", {}, "offset is a header, not applied"},
      {"[00:61.00]x", {}, "61 seconds"},
      {"[601:00.00]x", {}, "601 minutes"},
      {"[600:59.99]x", {{36'059'990, "x"}}, "the largest minutes"},
      {"[-1:00.00]x", {}, "minus before the minutes"},
      {"[+1:00]x", {{60'000, "x"}}, "plus before the minutes"},
      {"[+:00]x", {}, "a lone plus"},
      {"[:10]x", {}, "empty minutes"},
      {"[00:12,34]x", {}, "comma as decimal separator"},
      {"[00:12.34][chorus] hey", {{12'340, "[chorus] hey"}}, "bracketed word after a tag"},
      {"[00:12:34]x", {}, "two colons"},
      {"[ 01 : 02.5 ]x", {{62'500, "x"}}, "blanks inside the brackets"},
      {"[0:1e1]x", {{10'000, "x"}}, "exponent"},
      {"[0:1E+1]x", {{10'000, "x"}}, "exponent with sign"},
      {"[0:.5]x", {{500, "x"}}, "digits after the point only"},
      {"[0:5.]x", {{5'000, "x"}}, "digits before the point only"},
      {"[0:.]x", {}, "a point alone"},
      {"[0:1e]x", {}, "exponent without digits"},
      {"[0:-0]x", {{0, "x"}}, "negative zero counts as zero"},
      {"[0:-0.5]x", {}, "negative seconds"},
      {"[0:nan]x", {}, "NaN"},
      {"[0:inf]x", {}, "infinity"},
      {"[0:Infinity]x", {}, "infinity, long form"},
      {"[0:1e-400]x", {{0, "x"}}, "underflow reads as zero"},
      {"[0:1e400]x", {}, "overflow is an infinity"},
      {"[0:0x10]x", {}, "hexadecimal"},
      {"[0000000000000000001:00]x", {{60'000, "x"}}, "many leading zeros"},
      {"[99999999999999999999:00]x", {}, "huge minutes"},
      {"  [00:01.00]  padded  \r", {{1'000, "padded"}}, "line and text trimmed"},
      {"\u3000[00:01.00]wide\u00a0", {{1'000, "wide"}}, "Unicode white space"},
      {"[00:01.00", {}, "no closing bracket"},
      {"[00:01.00] [broken", {{1'000, "[broken"}}, "unclosed second tag becomes text"},
      {"text [00:01.00]", {}, "tag not at the start"},
      {"", {}, "empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timed(parse_synced_line(c.line)), c.expected) << c.why << ": " << c.line;
  }
}

TEST(TextLines, SplitsAtLineFeedsOnly) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(text_lines(""), V{});
  EXPECT_EQ(text_lines("a"), V{"a"});
  EXPECT_EQ(text_lines("a\n"), V{"a"});
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(text_lines("a\r\n\r\nb\n"), (V{"a", "", "b"}));
  // A carriage return counts as part of the ending only right before a line feed, so the one
  // inside the line stays. The second feed ends an empty line, and nothing follows it.
  EXPECT_EQ(text_lines("a\rb\n\n"), (V{"a\rb", ""}));
  EXPECT_EQ(text_lines("\n"), V{""});
}

TEST(LrcLines, SortsStablyAndKeepsDuplicates) {
  const auto lines = lrc_lines("[00:05.00]five\r\n[00:01.00]one\n[00:05.00]again\n[ti:Title]\nplain\n");
  // "five" stays ahead of "again" because equal starts keep their order in the text; the header
  // and the untagged line vanish.
  EXPECT_EQ(timed(lines), (std::vector<Timed>{{1'000, "one"}, {5'000, "five"}, {5'000, "again"}}));
}

TEST(LrcLines, ReadsOnlyTheFirstThousandTextLines) {
  std::string text;
  // 999 fillers leave room for exactly one more line. Untagged lines use up the limit too,
  // although they yield nothing.
  for (int i = 0; i < 999; ++i) text += "filler\n";
  text += "[00:01.00]last read\n[00:02.00]ignored\n";
  EXPECT_EQ(timed(lrc_lines(text)), (std::vector<Timed>{{1'000, "last read"}}));
}

}  // namespace
}  // namespace lvx
