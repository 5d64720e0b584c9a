/*
 * Checks the rich lyrics at three levels: fitting words to a line, reading the YAML, and choosing
 * the final lines of an answer. Most rules sit in tables whose rows carry a reason that is printed
 * on failure, so a new rule usually needs only a new row. The tests of whole answers build their
 * YAML from line_yaml and kHelloWords, whose indentation must match for the pieces to form one
 * document.
 */
#include "lyrics/rich.h"

#include <gtest/gtest.h>

#include <string>

namespace lvx {
namespace {

std::vector<RichWord> words(std::initializer_list<std::pair<const char*, std::uint32_t>> list) {
  std::vector<RichWord> out;
  for (const auto& [text, start] : list) out.push_back(RichWord{text, start});
  return out;
}

TEST(AlignWords, FitsWordsToTheLineText) {
  struct Case {
    std::vector<RichWord> words;
    const char* text;
    std::vector<LyricWord> expected;  // empty: the line gets no words
    const char* why;
  };
  // The blank after Hello belongs to the expected word, since align_words appends it when the text
  // goes on with a blank.
  const std::vector<LyricWord> hello_world{{1000, "Hello "}, {1400, "world"}};
  // Rows with an empty expectation show that a misfit removes all words of the line: "Hello" alone
  // against "Hello world" leaves "world" uncovered, so not even the matching word is kept.
  const Case cases[] = {
      {words({{"Hello", 1000}, {"world", 1400}}), "Hello world", hello_world, "a blank between"},
      {words({{"Hello", 1000}, {"world", 1400}}), "Hello  world", hello_world, "a run of blanks is one"},
      {words({{"Hello", 1000}, {"world", 1400}}), "Hello\tworld", {{1000, "Hello"}, {1400, "world"}},
       "a tab gives no separator"},
      {words({{"Hello", 1000}, {"world", 1400}}), "Hello \tworld", hello_world, "white space that begins with a blank"},
      {words({{"mor", 1}, {"ning", 2}}), "morning", {{1, "mor"}, {2, "ning"}}, "parts of one word"},
      {words({{" Hello ", 1000}, {"world ", 1400}}), "Hello world", hello_world, "word texts are trimmed"},
      {words({{"Hello", 1000}, {"world", 1000}}), "Hello world", {{1000, "Hello "}, {1000, "world"}},
       "equal times are fine"},
      {words({{"Hello", 1000}}), "Hello world", {}, "text left uncovered"},
      {words({{"Hello", 1000}, {"there", 1400}}), "Hello world", {}, "a word not in the text"},
      {words({{"world", 1000}, {"Hello", 1400}}), "Hello world", {}, "another order than the text"},
      {words({{"Hello", 1400}, {"world", 1000}}), "Hello world", {}, "times go backwards"},
      {words({{"hello", 1000}, {"world", 1400}}), "Hello world", {}, "case counts"},
      {words({{"Hello", 1000}, {"", 1200}, {"world", 1400}}), "Hello world",
       {{1000, "Hello "}, {1200, ""}, {1400, "world"}}, "an empty word matches anywhere"},
      {words({}), "", {}, "no words"},
  };
  // Copied by value because the table is const and align_words takes its words as an rvalue.
  for (auto c : cases) {
    EXPECT_EQ(align_words(std::move(c.words), c.text), c.expected) << c.why;
  }
}

// Whether a document reads, and how many lines it keeps.
TEST(ReadRich, ReadingRules) {
  struct Case {
    std::string yaml;
    int lines;  // -1: unreadable
    const char* why;
  };
  // Zero and -1 are different outcomes: 0 is a readable document without lines, -1 an empty
  // optional. The oversized row is valid YAML with a null `lines`, and fails only because the 7
  // bytes of its first line come on top of kMaxRichBytes. The alias row fails although the alias
  // sits under a key that is skipped, since skipping still reads each event.
  const Case cases[] = {
      {"", 0, "empty text"},
      {"---\n", 0, "empty document"},
      {"~\n", 0, "null document"},
      {"lines:\n", 0, "lines with an empty value"},
      {"lines: ~\n", 0, "lines null"},
      {"other: 1\n", 0, "no lines key"},
      {"lines: []\n", 0, "no lines"},
      {"lines:\n  - start_ms: 5\n", 1, "a line"},
      {"lines:\n  -\n  - start_ms: 5\n", 2, "an empty entry is a line without keys"},
      {"lines:\n  - start_ms: 0x10\n  - start_ms: 0o17\n  - start_ms: 0b101\n  - start_ms: +7\n", 4,
       "integer forms"},
      {"lines:\n  - start_ms: 4294967295\n", 1, "the largest 32-bit value"},
      {"lines:\n  - start_ms: 010\n  - start_ms: 0xFF\n", 2, "leading zeros are decimal; hex digits in either case"},
      {"lines:\n  - start_ms: 0X10\n", -1, "an upper-case prefix is no integer"},
      {"lines:\n  - start_ms: ~\n", 1, "a null start keeps the entry, as a line to drop"},
      {"lines:\n  - start_ms: 4294967296\n", -1, "too large"},
      {"lines:\n  - start_ms: -1\n", -1, "negative"},
      {"lines:\n  - start_ms: 1.5\n", -1, "a fraction"},
      {"lines:\n  - start_ms: '5'\n", -1, "quoted number"},
      {"lines:\n  - start_ms: !!int 5\n", -1, "explicitly tagged number"},
      {"lines:\n  - start_ms: 0x\n", -1, "prefix without digits"},
      {"lines:\n  - start_ms: 0b12\n", -1, "digit outside the base"},
      {"lines:\n  - start_ms: 1_000\n", -1, "underscores"},
      {"lines:\n  - start_ms: 5\n    end_ms: null\n    text: NULL\n    words: Null\n", 1, "null forms"},
      {"lines:\n  - start_ms: 5\n    start_ms: 6\n", -1, "duplicate start_ms"},
      {"lines:\n  - start_ms: 5\n    text: a\n    text: b\n", -1, "duplicate text"},
      {"lines:\n  - start_ms: 5\n    extra: 1\n    extra: 2\n", 1, "other keys may repeat"},
      {"lines: []\nlines: []\n", -1, "duplicate lines"},
      {"lines:\n  - start_ms: 5\n    text: 123\n", 1, "a number as text"},
      {"lines:\n  - start_ms: 5\n    text: [a]\n", -1, "a sequence as text"},
      {"lines:\n  - start_ms: 5\n    words:\n      - text: a\n", -1, "word without start_ms"},
      {"lines:\n  - start_ms: 5\n    words:\n      - start_ms: 5\n", -1, "word without text"},
      {"lines:\n  - start_ms: 5\n    words:\n      - text: ~\n        start_ms: 5\n", -1, "word with null text"},
      {"lines:\n  - start_ms: 5\n    words:\n      - text: a\n        start_ms: 5\n        end_ms: 9\n", 1,
       "a word's end is ignored"},
      {"lines:\n  - start_ms: 5\n    words:\n      -\n", -1, "an empty word entry"},
      {"lines:\n  - start_ms: 5\n    words: a\n", -1, "words as a scalar"},
      {"lines: a\n", -1, "lines as a scalar"},
      {"lines:\n  - a\n", -1, "a line that is a scalar"},
      {"- a\n", -1, "top level a sequence"},
      {"just text\n", -1, "top level a scalar"},
      {"lines: []\n---\nlines: []\n", -1, "two documents"},
      {"lines: [\n", -1, "broken YAML"},
      {"a: &x [1]\nb: *x\nlines: []\n", -1, "an alias"},
      {"a: &x [1]\nlines: []\n", 0, "an anchor alone expands nothing"},
      {"? [complex]\n: value\nlines: []\n", 0, "a complex key is skipped"},
      {"skip: {a: [1, {b: 2}], c: x}\nlines: []\n", 0, "nested values of other keys are skipped"},
      {std::string(40, '[') + std::string(40, ']'), -1, "deep nesting"},
      {"lines:\n" + std::string(kMaxRichBytes, ' '), -1, "oversized document"},
  };
  for (const auto& c : cases) {
    const auto got = read_rich(c.yaml);
    if (c.lines < 0) {
      EXPECT_FALSE(got.has_value()) << c.why;
    } else {
      // Must stop the test here, because the size is read through the optional on the next line.
      ASSERT_TRUE(got.has_value()) << c.why;
      EXPECT_EQ(static_cast<int>(got->size()), c.lines) << c.why;
    }
  }
}

// The reader returns values as written: the text keeps its outer blanks, which only
// lyrics_from_entry trims. The end 0x7d0 is 7 × 256 + 13 × 16 = 2000.
TEST(ReadRich, ValuesOfALine) {
  const auto got = read_rich(
      "lines:\n"
      "  - text: \" Hello world \"\n"
      "    start_ms: 1000\n"
      "    end_ms: 0x7d0\n"
      "    words:\n"
      "      - {text: Hello, start_ms: 1000}\n"
      "      - {text: world, start_ms: 1400}\n");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  const RichLine& line = (*got)[0];
  EXPECT_EQ(line.text, " Hello world ");
  EXPECT_EQ(line.start_ms, 1000u);
  EXPECT_EQ(line.end_ms, 2000u);
  ASSERT_EQ(line.words.size(), 2u);
  EXPECT_EQ(line.words[1].text, "world");
  EXPECT_EQ(line.words[1].start_ms, 1400u);
  // The table above only counts lines, so the values are checked here: 010 is ten and not octal
  // eight, and 0b101 is 4 + 1 = 5.
  EXPECT_EQ(read_rich("lines:\n  - start_ms: 010\n")->at(0).start_ms, 10u);
  EXPECT_EQ(read_rich("lines:\n  - start_ms: 0b101\n")->at(0).start_ms, 5u);
}

TEST(ReadRich, KeepsTheFirstThousandEntriesButReadsThemAll) {
  std::string yaml = "lines:\n";
  // Writes 1001 entries with the starts 0 to 1000, so the last one kept has start 999.
  for (int i = 0; i < 1001; ++i) yaml += "  - start_ms: " + std::to_string(i) + "\n";
  auto got = read_rich(yaml);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1000u);
  EXPECT_EQ(got->back().start_ms, 999u);
  // The added entry lies past the limit and would not be kept, yet its quoted number still makes
  // the whole text unreadable.
  EXPECT_FALSE(read_rich(yaml + "  - start_ms: '1'\n").has_value());
}

// The start goes in unquoted, so a caller can pass a broken form such as '1000' in quotes. `extra`
// must bring its own four-blank indentation and final line break to stay in the same entry.
std::string line_yaml(const std::string& start, const std::string& text, const std::string& extra = "") {
  return "  - start_ms: " + start + "\n    text: \"" + text + "\"\n" + extra;
}
// Fits the text "Hello world" only; with any other text the line ends up without words.
const std::string kHelloWords = "    words:\n      - {text: Hello, start_ms: 1000}\n      - {text: world, start_ms: 1400}\n";

TEST(LyricsFromEntry, RichLinesWithWords) {
  lyrics_api::Entry entry;
  // The entries are out of order on purpose, and the one without a start is dropped, so four
  // entries become three sorted lines.
  entry.lyricsfile = "lines:\n" + line_yaml("9000", "Later", "    end_ms: 9000\n") +
                     line_yaml("1000", "Hello world", "    end_ms: 2000\n" + kHelloWords) +
                     "  - text: no start\n" + line_yaml("5000", " Untimed ", "    end_ms: 4000\n");
  // Present but unused, since one rich line has words that fit.
  entry.syncedLyrics = "[00:01.00]ignored";
  const auto lines = lyrics_from_entry(entry);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (LyricLine{1000, 2000u, "Hello world", {{1000, "Hello "}, {1400, "world"}}}));
  EXPECT_EQ(lines[1], (LyricLine{5000, std::nullopt, "Untimed", {}})) << "an end before the start is no end";
  EXPECT_EQ(lines[2], (LyricLine{9000, std::nullopt, "Later", {}})) << "an end equal to the start is no end";
}

// The line at 1000 is needed: merged lines lose their words, and without another timed line the
// rich result would be discarded. The three lines at 5000 join in file order, and of the ends
// 6000, 7000 and none the latest stays.
TEST(LyricsFromEntry, LinesWithOneStartAreMerged) {
  lyrics_api::Entry entry;
  entry.lyricsfile = "lines:\n" + line_yaml("5000", "A", "    end_ms: 6000\n") +
                     line_yaml("5000", "B", "    end_ms: 7000\n") + line_yaml("5000", "C") +
                     line_yaml("1000", "Hello world", kHelloWords);
  const auto lines = lyrics_from_entry(entry);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (LyricLine{5000, 7000u, "A B C", {}}));
}

TEST(LyricsFromEntry, FallsBackToTheLrcText) {
  // The LRC lines are out of order too, while the expected result is sorted by start.
  const std::string lrc = "[00:02.00]two\n[00:01.00]one\n";
  const std::vector<LyricLine> from_lrc{{1000, std::nullopt, "one", {}}, {2000, std::nullopt, "two", {}}};
  struct Case {
    std::optional<std::string> lyricsfile;
    std::optional<std::string> synced;
    std::vector<LyricLine> expected;
    const char* why;
  };
  // The rows fall back for different reasons. With "Hello there" the document reads, but after
  // Hello the word world does not match "there", so no timed words remain. A quoted start or a
  // second document makes the whole file unreadable instead.
  const Case cases[] = {
      {std::nullopt, lrc, from_lrc, "no rich file"},
      {"lines:\n" + line_yaml("1000", "Hello world"), lrc, from_lrc, "rich lines without words"},
      {"lines:\n" + line_yaml("1000", "Hello there", kHelloWords), lrc, from_lrc, "words that fit no line"},
      {"lines:\n" + line_yaml("1000", "Hello there", kHelloWords), std::nullopt, {}, "and no LRC text"},
      {"lines:\n" + line_yaml("'1000'", "Hello world", kHelloWords), lrc, from_lrc, "quoted start_ms"},
      {"lines:\n" + line_yaml("1000", "Hello world", kHelloWords) + "---\n", lrc, from_lrc, "two documents"},
      {std::nullopt, "", {}, "empty LRC text"},
      {std::nullopt, std::nullopt, {}, "neither"},
  };
  for (const auto& c : cases) {
    // A new entry for each row, so nothing carries over from the row before.
    lyrics_api::Entry entry;
    entry.lyricsfile = c.lyricsfile;
    entry.syncedLyrics = c.synced;
    EXPECT_EQ(lyrics_from_entry(entry), c.expected) << c.why;
  }
}

// One line with fitted words is enough to choose the rich file, and its plain lines then stay as
// they are, without words.
TEST(LyricsFromEntry, OneLineWithWordsKeepsTheWholeFile) {
  lyrics_api::Entry entry;
  entry.lyricsfile = "lines:\n" + line_yaml("1000", "Hello world", kHelloWords) + line_yaml("3000", "plain line");
  const auto lines = lyrics_from_entry(entry);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].words.empty());
  EXPECT_EQ(lines[1].text, "plain line");
}

// The limit counts entries as read, not lines as shown. The empty entry, the line with words and
// the 998 entries of the loop make 1000, so the start 999999 is the 1001st and is cut.
TEST(LyricsFromEntry, TheThousandAndFirstRichLineIsIgnored) {
  std::string yaml = "lines:\n";
  yaml += "  - {}\n";  // dropped for its missing start, but counted
  yaml += line_yaml("0", "Hello world", kHelloWords);
  // The starts run from 20 to 9990 and none repeats, so merging does not change the count.
  for (int i = 2; i < 1000; ++i) yaml += "  - start_ms: " + std::to_string(i * 10) + "\n";
  yaml += "  - start_ms: 999999\n";
  lyrics_api::Entry entry;
  entry.lyricsfile = yaml;
  const auto lines = lyrics_from_entry(entry);
  // 1000 kept entries minus the one without a start; the last has start 999 × 10 = 9990.
  ASSERT_EQ(lines.size(), 999u);
  EXPECT_EQ(lines.back().start_ms, 9990u);
}

}  // namespace
}  // namespace lvx
