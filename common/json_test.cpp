/*
 * Pins down how the json library reads and writes text and Value trees, down to the exact wording
 * and column of each error. The records and enums in test_records are described by json_record and
 * json_names functions, which the library's templates find through the namespace of the described
 * type; Problem instead gets a Codec of its own. Helpers then turn a parse or a read into plain
 * text and an error kind, so that most cases are rows in a table. The same descriptions serve
 * compact text, indented text and the Value form, and the tests compare where these agree and
 * where they differ. Expected strings depend on field order, defaults and sample_song, so a change
 * to a description must be carried into them.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace lvx {
namespace test_records {

// The values count up from 0 without gaps, and the names below are given in the same order; the
// two lists must be changed together, or a value is written under another's name.
enum class Mood : std::uint8_t { calm, wild, sleepy_ish };
inline const auto& json_names(json::As<Mood>) {
  // A function-local static is built on the first call and lives to the end of the program, so the
  // returned reference stays valid.
  static const json::Names<Mood> names{"calm", "wild", "sleepy_ish"};
  return names;
}
// Two names give their own wording in the unknown-name error: "expected `left` or `right`", where
// three names give "expected one of" and a list.
enum class Side : std::uint8_t { left, right };
inline const auto& json_names(json::As<Side>) {
  static const json::Names<Side> names{"left", "right"};
  return names;
}
// With a single name the error says just "expected `only`", the shortest of the three wordings.
enum class Solo : std::uint8_t { only };
inline const auto& json_names(json::As<Solo>) {
  static const json::Names<Solo> names{"only"};
  return names;
}

// Used on its own and also mixed into Entry and Hit, where its keys stand beside theirs in one
// object.
struct Song {
  std::string uri;
  std::string title;
  std::uint64_t length_ms = 0;
  Mood mood = Mood::calm;
  bool lucky = false;
  friend bool operator==(const Song&, const Song&) = default;
};
// The order of the fields is the order of the written keys. For lucky, by_default lets the key be
// absent on reading and only_when_set drops it on writing when false, so the two together keep the
// round trip whole.
inline const auto& json_record(json::As<Song>) {
  static const json::Record<Song> record("Song",
      json::field("uri", &Song::uri),
      json::field("title", &Song::title),
      json::field("lengthMs", &Song::length_ms),
      json::field("mood", &Song::mood),
      json::field("lucky", &Song::lucky).by_default(false).only_when_set());
  return record;
}

// The two optionals are left out of the text when empty, and an absent key reads back as empty.
// Equality covers the mixed-in song too, which the round-trip tests rely on.
struct Entry {
  std::uint64_t id = 0;
  std::string singer;
  std::optional<std::uint32_t> guest;
  std::optional<std::string> rival;
  Song song;
  friend bool operator==(const Entry&, const Entry&) = default;
};
// mixed_in puts the song's keys straight into the entry's object, at the place where it is listed,
// with no "song" key around them. A record with such a part is read from an object only: `[1,
// "a"]` is refused as a sequence.
inline const auto& json_record(json::As<Entry>) {
  static const json::Record<Entry> record("Entry",
      json::field("id", &Entry::id),
      json::field("singer", &Entry::singer),
      json::field("guest", &Entry::guest).only_when_set(),
      json::field("rival", &Entry::rival).only_when_set(),
      json::mixed_in(&Entry::song));
  return record;
}

// A mixed-in record may also come first.
struct Hit {
  Song song;
  std::string album;
  friend bool operator==(const Hit&, const Hit&) = default;
};
// Here the song's keys are written first and album last, while reading accepts album ahead of
// them.
inline const auto& json_record(json::As<Hit>) {
  static const json::Record<Hit> record("Hit", json::mixed_in(&Hit::song), json::field("album", &Hit::album));
  return record;
}

// A departure stated beside the description: songs each guest may have waiting, 1 to 10.
struct OneToTen {
  // Takes exactly one token and leaves out untouched unless the number is accepted. The errors are
  // made through the input, which adds the position when it reads text and none when it reads a
  // Value.
  static Status read(json::Input& in, std::uint32_t& out) {
    LVX_TRY_ASSIGN(json::Token t, in.next());
    // Kind and form are checked before range, so 2.0 is a type error although its value would fit,
    // while 0 is an integer and goes on to the range check.
    if (t.kind != json::Kind::number || !t.number.is_integer()) return in.type_error(t, "a number from 1 to 10");
    // The form is tested first because u is only looked at for an unsigned integer; a negative
    // integer such as -1 stops here as a value error.
    if (t.number.form != json::Number::Form::unsigned_integer || t.number.u < 1 || t.number.u > 10)
      return in.value_error(t, "a number from 1 to 10");
    // The range check above has limited u to 1 to 10, so the narrowing loses nothing.
    out = static_cast<std::uint32_t>(t.number.u);
    return {};
  }
  static void write(json::Output& out, std::uint32_t v) { out.unsigned_integer(v); }
};

struct Rules {
  bool wishes = true;
  std::uint32_t songs_each = 3;
  friend bool operator==(const Rules&, const Rules&) = default;
};
// with<OneToTen> swaps the codec of this one field; other std::uint32_t fields keep the full
// range. The 3u default matches the member's initializer, so an absent key and a fresh Rules
// agree.
inline const auto& json_record(json::As<Rules>) {
  static const json::Record<Rules> record("Rules",
      json::field("wishes", &Rules::wishes).by_default(true),
      json::field("songsEach", &Rules::songs_each).by_default(3u).with<OneToTen>());
  return record;
}

// walk_on starts as wild, not empty, so an absent key and an explicit null mean different things:
// `{}` gives wild, `{"walkOn": null}` gives an empty optional.
struct Prefs {
  std::optional<std::string> output;
  float volume = 0.5f;
  std::int32_t offset_ms = 0;
  std::uint32_t pause = 15;
  std::optional<Mood> walk_on = Mood::wild;
  bool guided = true;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};
// Field order also counts on reading, since a record may come as an array: `["a", 2]` fills output
// and volume and leaves the other four at their defaults. As each field has a default, `{}` and
// `[]` are both complete. The defaults repeat the member initializers and must stay equal to them
// for the comparisons with Prefs{}.
inline const auto& json_record(json::As<Prefs>) {
  static const json::Record<Prefs> record("Prefs",
      json::field("output", &Prefs::output).by_default(std::nullopt),
      json::field("volume", &Prefs::volume).by_default(0.5f),
      json::field("offsetMs", &Prefs::offset_ms).by_default(0),
      json::field("pause", &Prefs::pause).by_default(15u),
      json::field("walkOn", &Prefs::walk_on).by_default(Mood::wild),
      json::field("guided", &Prefs::guided).by_default(true));
  return record;
}

// applause has no only_when_set, so an empty one is written as null and the key stays in place.
struct Sung {
  std::string singer;
  std::string title;
  std::optional<std::uint8_t> applause;
  bool rival = false;
  friend bool operator==(const Sung&, const Sung&) = default;
};
// singer, title and applause have no default, so an array of two elements is too short. The error
// still speaks of 4 elements, because it counts rival, which could have been left out.
inline const auto& json_record(json::As<Sung>) {
  static const json::Record<Sung> record("Sung",
      json::field("singer", &Sung::singer),
      json::field("title", &Sung::title),
      json::field("applause", &Sung::applause),
      json::field("rival", &Sung::rival).by_default(false).only_when_set());
  return record;
}

struct Tuning {
  std::int32_t key = 0;
  float tempo = 1.0f;
  friend bool operator==(const Tuning&, const Tuning&) = default;
};
inline const auto& json_record(json::As<Tuning>) {
  static const json::Record<Tuning> record("Tuning",
      json::field("key", &Tuning::key).by_default(0),
      json::field("tempo", &Tuning::tempo).by_default(1.0f));
  return record;
}

// Holds the container cases together: a vector of records, a map from strings to records and a
// vector of enums.
struct Book {
  std::uint64_t last_id = 0;
  std::vector<Entry> entries;
  std::map<std::string, Tuning> tunings;
  std::vector<Side> sides;
  friend bool operator==(const Book&, const Book&) = default;
};
// object_only refuses the array form, so `[0]` is a type error here, where a Prefs array would be
// read by position. With a default on each key, `{"lastId": 9}` is a complete book.
inline const auto& json_record(json::As<Book>) {
  static const json::Record<Book> record =
      json::Record<Book>("Book",
          json::field("lastId", &Book::last_id).by_default(0u),
          json::field("entries", &Book::entries).by_default({}),
          json::field("tunings", &Book::tunings).by_default({}),
          json::field("sides", &Book::sides).by_default({}))
          .object_only();
  return record;
}

// A failure record tagged by "code", with a "detail" only where the case carries one.
struct Problem {
  // The code decides which of the two members below counts: seconds for slow_down, text for other,
  // neither for offline. Equality compares them regardless, so an unused one must hold its initial
  // value for a round trip to match.
  enum class Code : std::uint8_t { offline, slow_down, other };
  Code code = Code::offline;
  std::uint32_t seconds = 0;
  std::string text;
  friend bool operator==(const Problem&, const Problem&) = default;
};
// The tag names a nested enum, whose associated namespace is still test_records, so this overload
// is found there like the others.
inline const auto& json_names(json::As<Problem::Code>) {
  static const json::Names<Problem::Code> names{"offline", "slow_down", "other"};
  return names;
}

}  // namespace test_records

// A specialization has to stand in a namespace that encloses json, hence the step out of
// test_records, and has to be declared before the first use that would instantiate the general
// Codec for Problem.
template <>
struct json::Codec<test_records::Problem> {
  using Problem = test_records::Problem;
  // Reads in two steps. The loop gathers code and detail in whatever order they come; only after
  // the closing bracket is detail turned into a number or a text, since its type depends on the
  // code.
  static Status read(Input& in, Problem& out) {
    LVX_TRY_ASSIGN(Token t, in.next());
    if (t.kind != Kind::object) return in.type_error(t, "struct Problem");
    bool has_code = false;
    // Stays empty when the key is absent, which is distinct from a detail that is present and
    // null.
    std::optional<Value> detail;
    while (true) {
      LVX_TRY_ASSIGN(auto key, in.next_key());
      // An empty key marks the end of the object, not an error; errors have already returned
      // through the macro.
      if (!key) break;
      if (*key == "code") {
        // Read straight from the input, so an unknown code is reported with its position in the
        // text.
        LVX_TRY(read_into(in, out.code));
        has_code = true;
      } else if (*key == "detail") {
        // The value is kept whole because `{"detail":30,"code":"slow_down"}` brings it before the
        // code that says how to read it.
        LVX_TRY_ASSIGN(detail, in.take_value());
      } else {
        // The value of an unknown key must be consumed, or next_key would be called with the input
        // still in front of it.
        LVX_TRY(in.skip());
      }
    }
    // out.code already holds offline from its initializer, so without this flag an object with no
    // code would pass as offline.
    if (!has_code) return in.error(ErrorKind::missing_key, "missing field `code`");
    // Leaves before detail is looked at, so offline needs none and one that was sent along is
    // ignored.
    if (out.code == Problem::Code::offline) return {};
    if (!detail) return in.error(ErrorKind::missing_key, "missing field `detail`");
    if (out.code == Problem::Code::slow_down) {
      // The strict read refuses a detail of the wrong type or range, such as a string or -1,
      // instead of turning it into some number of seconds.
      LVX_TRY_ASSIGN(out.seconds, json::read<std::uint32_t>(*detail));
    } else {
      LVX_TRY_ASSIGN(out.text, json::read<std::string>(*detail));
    }
    return {};
  }
  // Writes code first, then a detail chosen by the code and not by its content: an empty text
  // under other is still written as `"detail":""`, which read needs, as it refuses other without a
  // detail.
  static void write(Output& out, const Problem& p) {
    out.begin_object();
    out.key("code");
    json::write(out, p.code);
    if (p.code == Problem::Code::slow_down) {
      out.key("detail");
      out.unsigned_integer(p.seconds);
    } else if (p.code == Problem::Code::other) {
      out.key("detail");
      out.string(p.text);
    }
    out.end_object();
  }
};

namespace {

using namespace test_records;
using json::Value;

// kind is empty after success, and also for an error that is not a ReadError, so a table row that
// expects a kind fails in both cases.
struct Outcome {
  std::string text;
  std::optional<json::ErrorKind> kind;
};

// Brings each Result<T> down to one type, so outcome_of<Prefs> and outcome_of<Book> have the same
// signature and can stand in one table as function pointers.
template <class T>
Outcome outcome_of(std::string_view text) {
  Result<T> r = json::parse<T>(text);
  if (r.ok()) return {"ok", std::nullopt};
  // Gives null when the error did not come from reading JSON, so it is tested before kind is
  // taken.
  const json::ReadError* e = json::read_error(r.error());
  return {r.error().text(), e != nullptr ? std::optional(e->kind) : std::nullopt};
}

template <class T>
std::string error_of(std::string_view text) {
  return outcome_of<T>(text).text;
}

// The counterpart for the Value form: it reads from a tree that is already parsed, so the errors
// it returns carry no line or column.
template <class T>
std::string value_error_of(const Value& v) {
  Result<T> r = json::read<T>(v);
  return r.ok() ? "ok" : r.error().text();
}

// A text that fails to parse is recorded as a test failure and yields a null Value, so the calling
// test carries on to its own checks. The streamed message, with its call to error(), is evaluated
// only when the check fails.
Value parsed(std::string_view text) {
  Result<Value> r = json::parse_value(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().text();
  return r.ok() ? std::move(r).value() : Value();
}

// The title holds quotes and a line feed, so each test that writes a song also checks escaping.
// lucky is false, and its key is therefore absent until a test sets it.
Song sample_song() { return Song{"spotify:track:1", "Tie \"Me\"\n", 215000, Mood::sleepy_ish, false}; }

// ---- Text form of values ----

TEST(JsonSyntax, ErrorsNameTheFaultAndWhereTheReaderStopped) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns start at 1 and count bytes on the current line; a fault is placed at the byte that
  // shows it. In `[1,]` that is the closing bracket, the fourth byte. When the text ends too early
  // the column is that of the last byte read, hence 0 for the empty text and 3 for three spaces.
  // The last row opens 129 lists and fails at the 129th; 128 are still accepted, as the next test
  // shows.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte order mark is not white space
      {"{} {}", "trailing characters at line 1 column 4"},
      {"null\n\nx", "trailing characters at line 3 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[\n1,\n2\n3]", "expected `,` or `]` at line 4 column 1"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"NaN", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // an encoded surrogate
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},          // cut short
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    Result<Value> r = json::parse_value(c.text);
    // Must stop the test here, since the lines below ask r for an error it would not have.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
    // Guards the dereference on the next line.
    ASSERT_NE(json::read_error(r.error()), nullptr);
    EXPECT_EQ(json::read_error(r.error())->kind, json::ErrorKind::syntax);
  }
}

TEST(JsonSyntax, ValuesReadAndWriteBackCompactly) {
  struct Case {
    std::string text;
    std::string compact;
  };
  const std::vector<Case> cases = {
      {" \t\r\n null \n", "null"},
      {"-0", "0"},
      {"1E2", "100.0"},
      {"1.50", "1.5"},
      {"1e-400", "0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616.0"},  // beyond 64 bits: a double
      {"-9223372036854775808", "-9223372036854775808"},
      {"\"\\u00e9\\ud83d\\ude00\\/\\b\"", "\"é😀/\\b\""},
      {"\"\\u0001\\u001f\\u007f\"", "\"\\u0001\\u001f\x7f\""},
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},  // the later of two keys stays
      {"[[], {}, [{}]]", "[[],{},[{}]]"},
      {std::string(128, '[') + std::string(128, ']'), std::string(128, '[') + std::string(128, ']')},
  };
  for (const Case& c : cases) EXPECT_EQ(json::compact_text(parsed(c.text)), c.compact) << c.text;
}

TEST(JsonWrite, FileFormIndentsByTwoAndEndsAtTheLastBracket) {
  // The keys are given out of order, because a Value sorts them: empty, list, t. Empty lists and
  // objects stay on one line in the indented form, and no line feed follows the last bracket.
  Value v = parsed(R"({"list":[1,{"x":null,"y":[]}],"empty":{},"t":"a"})");
  EXPECT_EQ(json::file_text(v),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null,\n"
            "      \"y\": []\n"
            "    }\n"
            "  ],\n"
            "  \"t\": \"a\"\n"
            "}");
  EXPECT_EQ(json::file_text(Value()), "null");
  EXPECT_EQ(json::file_text(Value::array()), "[]");
  EXPECT_EQ(json::compact_text(v), R"({"empty":{},"list":[1,{"x":null,"y":[]}],"t":"a"})");
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonNeeds) {
  std::string all_controls;
  // Starts at 1 and leaves the zero byte to the check below, where it ends a text of explicit
  // length.
  for (int c = 1; c < 0x20; ++c) all_controls += static_cast<char>(c);
  EXPECT_EQ(json::compact_text(Value(all_controls)),
            "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b"
            "\\u001c\\u001d\\u001e\\u001f\"");
  // The length of 10 is needed because the text ends in a zero byte, at which a plain C string
  // would stop; é counts as two of the ten. The slash and 0x7F pass unescaped.
  EXPECT_EQ(json::compact_text(Value(std::string("q\"b\\s/é\x7f\0", 10))), "\"q\\\"b\\\\s/é\x7f\\u0000\"");
}

TEST(JsonWrite, SinglePrecisionIsTheShortestTextThatReadsBack) {
  struct Case {
    float f;
    std::string text;
  };
  // No exponent is written, however large or small the number, and a whole number keeps ".0" so
  // that it reads as floating point again. The sign of -0.0 is kept. Infinities and NaN become
  // null, since JSON has no form for them.
  const std::vector<Case> cases = {
      {0.35f, "0.35"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {1e10f, "10000000000.0"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000.0"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::compact_text(c.f), c.text) << c.text;

  // Every finite float reads back to the same bits.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values reach all exponents, both signs and the denormal
    // numbers alike.
    std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // About one pattern in 256 has all exponent bits set, which means infinity or NaN; those are
    // written as null and could not read back.
    if (!std::isfinite(f)) continue;
    std::string text = json::compact_text(f);
    Result<float> back = json::parse<float>(text);
    ASSERT_TRUE(back.ok()) << text;
    std::uint32_t back_bits;
    // Bits are compared, not floats, because -0.0f == 0.0f would hide a lost sign.
    std::memcpy(&back_bits, &back.value(), sizeof back_bits);
    ASSERT_EQ(back_bits, bits) << text;
  }
}

TEST(JsonRead, NumbersForFloatAndIntegerFields) {
  // Beyond the float range the result is infinity, not an error, while 1e400, beyond the double
  // range, is refused as a syntax error. At the other end 1e-50 lies below the smallest denormal
  // and becomes 0.
  EXPECT_EQ(json::parse<float>("1e39").value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::parse<float>("-1e39").value(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::parse<float>("2").value(), 2.0f);
  EXPECT_EQ(json::parse<float>("1e-50").value(), 0.0f);
  // Rounded once, from the decimal text: a double rounding would give 1.0000001.
  EXPECT_EQ(json::parse<float>("1.00000005960464477539062500001").value(), 1.0000001192092896f);
  // In the Value form the number is already a double and is narrowed from there.
  EXPECT_EQ(json::read<float>(Value(0.35)).value(), 0.35f);
  EXPECT_EQ(json::read<float>(Value(1e300)).value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(json::parse<std::int64_t>("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::parse<std::uint64_t>("18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());

  struct Case {
    std::string text;
    std::string error;
  };
  // An integer outside the range is an invalid value; anything not written as an integer is an
  // invalid type. The notation decides, not the amount: 7.0 and 1e3 are floating point although
  // both are whole. The column is that of the token's last byte, so 4294967296 fails at 10, while
  // a list or an object fails at its opening bracket, column 1.
  const std::vector<Case> u32_cases = {
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"15.5", "invalid type: floating point `15.5`, expected u32 at line 1 column 4"},
      {"7.0", "invalid type: floating point `7.0`, expected u32 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"\"7\"", "invalid type: string \"7\", expected u32 at line 1 column 3"},
      {"[7]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {"{}", "invalid type: map, expected u32 at line 1 column 1"},
  };
  for (const Case& c : u32_cases) EXPECT_EQ(error_of<std::uint32_t>(c.text), c.error);
  EXPECT_EQ(error_of<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(error_of<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  // The message quotes the text with its escapes, so a line feed in the input cannot break the
  // error over two lines. The column counts the eight bytes of the source, not the four characters
  // they stand for.
  EXPECT_EQ(error_of<float>("\"a\\\"b\\n\""), "invalid type: string \"a\\\"b\\n\", expected f32 at line 1 column 8");
  EXPECT_EQ(error_of<bool>("0"), "invalid type: integer `0`, expected a boolean at line 1 column 1");
  EXPECT_EQ(error_of<std::string>("-0.5"), "invalid type: floating point `-0.5`, expected a string at line 1 column 4");
  EXPECT_EQ(error_of<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 1");
}

// ---- Value form ----

TEST(JsonValue, ObjectsKeepKeysSortedByteByByteAndReplaceOnSet) {
  Value v = Value::object();
  v.set("type", "open");
  v.set("lucky", true);
  v.set("lengthMs", 5);
  v.set("é", 1);
  v.set("z", 2);
  v.set("luck", 3);
  v.set("Z", 4);
  // Setting an existing key replaces its value, so type appears once, as close.
  v.set("type", "close");
  // Plain byte order: Z is 0x5A and comes before the small letters, luck comes before lucky as its
  // prefix, and é starts with 0xC3, so it follows z.
  EXPECT_EQ(json::compact_text(v), R"({"Z":4,"lengthMs":5,"luck":3,"lucky":true,"type":"close","z":2,"é":1})");
  // The result tells whether the key was there, hence true and then false.
  EXPECT_TRUE(v.erase("z"));
  EXPECT_FALSE(v.erase("z"));
  EXPECT_EQ(v["luck"].as_u64(), 3u);
  // Looking up an absent key yields null, so lookups can be chained; find returns a null pointer
  // instead and so tells an absent key from one that holds null.
  EXPECT_TRUE(v["nope"].is_null());
  EXPECT_EQ(v.find("nope"), nullptr);
}

TEST(JsonValue, AdHocLooksAtAServiceAnswer) {
  Value answer = parsed(R"({"items":[{"name":"A","n":-3},{"name":7}],"total":2.5,"next":null})");
  // The loose accessors do not fail: a wrong type gives the fallback or an empty optional, an
  // index past the end gives null. No conversion is made either, so -3 is not a u64 and 2.5 is not
  // an i64.
  EXPECT_EQ(answer["items"][0]["name"].string_or(""), "A");
  EXPECT_EQ(answer["items"][1]["name"].string_or("?"), "?");
  EXPECT_EQ(answer["items"][0]["n"].as_i64(), -3);
  EXPECT_EQ(answer["items"][0]["n"].as_u64(), std::nullopt);
  EXPECT_EQ(answer["total"].as_double(), 2.5);
  EXPECT_EQ(answer["total"].as_i64(), std::nullopt);
  EXPECT_EQ(answer["items"].size(), 2u);
  EXPECT_TRUE(answer["items"][5].is_null());
  EXPECT_TRUE(answer["next"].is_null());

  // Strict reads of single members, as for the named arguments of a command.
  EXPECT_EQ(json::read_member<double>(answer, "total").value(), 2.5);
  EXPECT_EQ(json::read_member<std::vector<Value>>(answer, "items").value().size(), 2u);
  // A null member reads as an empty optional and succeeds, while the absent song below is an
  // error, because std::string has no empty state to stand for it.
  EXPECT_EQ(json::read_member<std::optional<std::string>>(answer, "next").value(), std::nullopt);
  Result<std::string> missing = json::read_member<std::string>(answer, "song");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "missing field `song`");
  EXPECT_EQ(json::read_error(missing.error())->kind, json::ErrorKind::missing_key);
  EXPECT_EQ(json::read_member<std::uint32_t>(answer, "total").error().text(),
            "invalid type: floating point `2.5`, expected u32");
}

TEST(JsonValue, RecordsInTheValueFormSortTheirKeysAndHoldFloatsExactly) {
  Prefs p;
  // The Value form stores the float as a double, exactly, so 0.4f shows up as 0.4000000059604645.
  // Written directly from the record it would be the short 0.4.
  p.volume = 0.4f;
  p.walk_on.reset();
  Value v = json::to_value(p);
  EXPECT_EQ(json::compact_text(v),
            R"({"guided":true,"offsetMs":0,"output":null,"pause":15,"volume":0.4000000059604645,"walkOn":null})");
  // rival is empty and its key is left out of the Value as well; guest and lucky are set and so
  // appear. The mixed-in song's keys are sorted in among the entry's own.
  Entry e{7, "Ann", 3, std::nullopt, sample_song()};
  e.song.lucky = true;
  EXPECT_EQ(json::compact_text(json::to_value(e)),
            R"({"guest":3,"id":7,"lengthMs":215000,"lucky":true,"mood":"sleepy_ish","singer":"Ann",)"
            R"("title":"Tie \"Me\"\n","uri":"spotify:track:1"})");
  EXPECT_TRUE(json::to_value(std::numeric_limits<float>::quiet_NaN()).is_null());
}

// ---- Records ----

TEST(JsonRecord, WritesKeysInOrderAndLeavesOutWhatIsNotSet) {
  // Has none of the three keys that may be left out, so the text shows only those that are written
  // regardless.
  Entry plain{1, "Ann", std::nullopt, std::nullopt, sample_song()};
  EXPECT_EQ(json::compact_text(plain),
            R"({"id":1,"singer":"Ann","uri":"spotify:track:1","title":"Tie \"Me\"\n","lengthMs":215000,"mood":"sleepy_ish"})");
  Entry battle{2, "Bo", 9, "Cy", sample_song()};
  battle.song.lucky = true;
  EXPECT_EQ(json::compact_text(battle),
            R"({"id":2,"singer":"Bo","guest":9,"rival":"Cy","uri":"spotify:track:1","title":"Tie \"Me\"\n",)"
            R"("lengthMs":215000,"mood":"sleepy_ish","lucky":true})");

  Book book;
  book.last_id = 2;
  book.entries = {plain};
  // 0.9f is written as 0.9 below, since the record goes to text directly and not through a Value.
  book.tunings["a - b"] = Tuning{-2, 0.9f};
  EXPECT_EQ(json::file_text(book),
            "{\n"
            "  \"lastId\": 2,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"singer\": \"Ann\",\n"
            "      \"uri\": \"spotify:track:1\",\n"
            "      \"title\": \"Tie \\\"Me\\\"\\n\",\n"
            "      \"lengthMs\": 215000,\n"
            "      \"mood\": \"sleepy_ish\"\n"
            "    }\n"
            "  ],\n"
            "  \"tunings\": {\n"
            "    \"a - b\": {\n"
            "      \"key\": -2,\n"
            "      \"tempo\": 0.9\n"
            "    }\n"
            "  },\n"
            "  \"sides\": []\n"
            "}");
  EXPECT_EQ(json::compact_text(Prefs{}),
            R"({"output":null,"volume":0.5,"offsetMs":0,"pause":15,"walkOn":"wild","guided":true})");
  EXPECT_EQ(json::compact_text(std::vector<Sung>{{"A", "T", std::nullopt, true}, {"B", "U", 200, false}}),
            R"([{"singer":"A","title":"T","applause":null,"rival":true},{"singer":"B","title":"U","applause":200}])");
  EXPECT_EQ(json::compact_text(std::optional<Prefs>()), "null");
  Hit hit{sample_song(), "Debut"};
  EXPECT_EQ(json::compact_text(hit),
            R"({"uri":"spotify:track:1","title":"Tie \"Me\"\n","lengthMs":215000,"mood":"sleepy_ish","album":"Debut"})");
  // album comes first and the song's keys in reverse, so neither the order of the fields nor the
  // place of the mixed-in part matters when an object is read.
  EXPECT_EQ(json::parse<Hit>(R"({"album":"Debut","mood":"sleepy_ish","lengthMs":215000,"title":"Tie \"Me\"\n","uri":"spotify:track:1"})")
                .value(),
            hit);
}

TEST(JsonRecord, ReadsWhatItWritesInEveryForm) {
  // One book goes through three routes: indented text, compact text and a Value. The first entry
  // leaves out its optional keys and the second sets them; 0.85f survives the Value route because
  // a double holds each float exactly.
  Book book;
  book.last_id = 12;
  book.entries = {Entry{1, "Ann", std::nullopt, std::nullopt, sample_song()}, Entry{12, "Bo", 4, "Cy", sample_song()}};
  book.entries[1].song.lucky = true;
  book.tunings["x"] = Tuning{3, 0.85f};
  book.tunings["y"] = Tuning{};
  book.sides = {Side::right, Side::left};
  EXPECT_EQ(json::parse<Book>(json::file_text(book)).value(), book);
  EXPECT_EQ(json::parse<Book>(json::compact_text(book)).value(), book);
  EXPECT_EQ(json::read<Book>(json::to_value(book)).value(), book);
}

TEST(JsonRecord, AbsentKeysTakeTheirDefaults) {
  struct Case {
    std::string text;
    Prefs expected;
  };
  Prefs no_walk_on;
  no_walk_on.walk_on.reset();
  Prefs calm;
  calm.walk_on = Mood::calm;
  Prefs loud;
  // 1e39 exceeds the float range and becomes infinity, which compares equal to itself, so this row
  // can use the plain comparison.
  loud.volume = std::numeric_limits<float>::infinity();
  loud.pause = 4294967295u;
  loud.output = "hdmi";
  Prefs positional;
  positional.output = "a";
  positional.volume = 2.0f;
  // An enum may also come as an object with one key and null under it, so `{"calm": null}` equals
  // "calm". Values under unknown keys are skipped whatever their depth. Numbers without a point
  // are accepted for a float, as the 2 in the positional row shows.
  const std::vector<Case> cases = {
      {"{}", Prefs{}},
      {"[]", Prefs{}},
      {R"({"walkOn": null})", no_walk_on},
      {R"({"walkOn": {"calm": null}})", calm},
      {R"({"volume": 1e39, "pause": 4294967295, "output": "hdmi"})", loud},
      {R"(["a", 2])", positional},
      {R"({"unknown": {"deep": [1, {"x": []}]}, "other": [null]})", Prefs{}},
  };
  for (const Case& c : cases) {
    Result<Prefs> r = json::parse<Prefs>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r.value(), c.expected) << c.text;
  }
  EXPECT_EQ(json::parse<Book>(R"({"lastId": 9})").value().last_id, 9u);
}

TEST(JsonRecord, TextErrorsHaveTheirKindTextAndPosition) {
  using json::ErrorKind;
  struct Case {
    // A pointer to one instance of outcome_of, so each row picks its own record type.
    Outcome (*read)(std::string_view);
    std::string text;
    ErrorKind kind;
    std::string error;
  };
  // A wrong value is reported at its last byte, a repeated key at the closing quote of the second
  // one: in the guided row that quote is byte 25. An absent key shows only at the closing bracket,
  // hence column 15 for `{"singer": "a"}`. Faults in a mixed-in song are reported at that bracket
  // too, as with 1.5 under lengthMs at column 67, because its keys are held back until the object
  // ends. A number or an empty object where an enum name belongs counts as a syntax error in text.
  const std::vector<Case> cases = {
      {outcome_of<Prefs>, "\"x\"", ErrorKind::type, "invalid type: string \"x\", expected struct Prefs at line 1 column 3"},
      {outcome_of<Prefs>, " null ", ErrorKind::type, "invalid type: null, expected struct Prefs at line 1 column 5"},
      {outcome_of<Prefs>, "{\n  \"volume\": \"loud\"\n}", ErrorKind::type,
       "invalid type: string \"loud\", expected f32 at line 2 column 18"},
      {outcome_of<Prefs>, R"({"pause": -1})", ErrorKind::value, "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {outcome_of<Prefs>, R"({"guided": null})", ErrorKind::type, "invalid type: null, expected a boolean at line 1 column 15"},
      {outcome_of<Prefs>, R"({"guided": true, "guided": true})", ErrorKind::duplicate_key,
       "duplicate field `guided` at line 1 column 25"},
      {outcome_of<Prefs>, R"({"walkOn": "Wild"})", ErrorKind::unknown_name,
       "unknown variant `Wild`, expected one of `calm`, `wild`, `sleepy_ish` at line 1 column 17"},
      {outcome_of<Prefs>, R"({"walkOn": {"Wild": null}})", ErrorKind::unknown_name,
       "unknown variant `Wild`, expected one of `calm`, `wild`, `sleepy_ish` at line 1 column 18"},
      {outcome_of<Prefs>, R"({"walkOn": 3})", ErrorKind::syntax, "expected value at line 1 column 12"},
      {outcome_of<Prefs>, R"({"walkOn": {"wild": 1}})", ErrorKind::type, "invalid type: integer `1`, expected unit at line 1 column 21"},
      {outcome_of<Prefs>, R"({"walkOn": {}})", ErrorKind::syntax, "expected value at line 1 column 13"},
      {outcome_of<Prefs>, R"({"walkOn": {"wild": null, "calm": null}})", ErrorKind::syntax,
       "expected value at line 1 column 32"},
      {outcome_of<Prefs>, R"([null, 0.5, 0, 15, null, true, 1])", ErrorKind::syntax, "trailing characters at line 1 column 32"},
      {outcome_of<Prefs>, R"({"volume": 1} {})", ErrorKind::syntax, "trailing characters at line 1 column 15"},
      {outcome_of<Sung>, R"(["a", "b"])", ErrorKind::length, "invalid length 2, expected struct Sung with 4 elements at line 1 column 10"},
      {outcome_of<Sung>, R"({"singer": "a"})", ErrorKind::missing_key, "missing field `title` at line 1 column 15"},
      {outcome_of<Sung>, R"({"title": "t", "singer": "a", "applause": 256})", ErrorKind::value,
       "invalid value: integer `256`, expected u8 at line 1 column 45"},
      {outcome_of<Entry>, R"([1, "a"])", ErrorKind::type, "invalid type: sequence, expected struct Entry at line 1 column 1"},
      {outcome_of<Entry>, R"({"id": 1, "singer": "a", "guest": -1})", ErrorKind::value,
       "invalid value: integer `-1`, expected u32 at line 1 column 36"},
      {outcome_of<Entry>, R"({"id": 1, "singer": "a", "guest": 2.5})", ErrorKind::type,
       "invalid type: floating point `2.5`, expected u32 at line 1 column 37"},
      // The song's keys are read once the entry's own keys are complete.
      {outcome_of<Entry>, R"({"id": 1, "title": 5, "uri": "u"})", ErrorKind::missing_key, "missing field `singer` at line 1 column 33"},
      {outcome_of<Entry>, R"({"id": 1, "singer": "a", "uri": "u", "title": "t", "lengthMs": 1, "mood": "calm", "title": "t"})",
       ErrorKind::duplicate_key, "duplicate field `title` at line 1 column 95"},
      {outcome_of<Entry>, R"({"id": 1, "singer": "a", "uri": "u", "title": "t", "lengthMs": 1.5})", ErrorKind::type,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 67"},
      {outcome_of<Entry>, R"({"id": 1, "singer": "a", "uri": "u", "title": "t", "lengthMs": 1})", ErrorKind::missing_key,
       "missing field `mood` at line 1 column 65"},
      {outcome_of<Book>, R"([0])", ErrorKind::type, "invalid type: sequence, expected struct Book at line 1 column 1"},
      {outcome_of<Book>, R"({"sides": ["left", "up"]})", ErrorKind::unknown_name,
       "unknown variant `up`, expected `left` or `right` at line 1 column 23"},
      {outcome_of<Solo>, R"("none")", ErrorKind::unknown_name, "unknown variant `none`, expected `only` at line 1 column 6"},
      {outcome_of<Solo>, R"("Only")", ErrorKind::unknown_name, "unknown variant `Only`, expected `only` at line 1 column 6"},
  };
  for (const Case& c : cases) {
    Outcome o = c.read(c.text);
    EXPECT_EQ(o.text, c.error) << c.text;
    EXPECT_EQ(o.kind, c.kind) << c.text;
  }
}

TEST(JsonRecord, ValueErrorsHaveNoPosition) {
  EXPECT_EQ(value_error_of<Prefs>(Value("x")), "invalid type: string \"x\", expected struct Prefs");
  // The same input is a syntax error in text; a Value is already well formed, so here it is a type
  // error with its own wording.
  EXPECT_EQ(value_error_of<Prefs>(parsed(R"({"walkOn": 3})")), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(value_error_of<Prefs>(parsed(R"({"walkOn": {}})")), "invalid value: map, expected map with a single key");
  // The number of keys is checked before the names, so the unknown Nope is not what gets reported.
  EXPECT_EQ(value_error_of<Prefs>(parsed(R"({"walkOn": {"wild": null, "Nope": null}})")),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error_of<Prefs>(parsed(R"({"walkOn": {"Wild": null}})")),
            "unknown variant `Wild`, expected one of `calm`, `wild`, `sleepy_ish`");
  EXPECT_EQ(value_error_of<Prefs>(parsed(R"({"walkOn": {"wild": null}})")), "ok");
  // Too many elements have a wording of their own: Sung has four fields and this array five. Read
  // as text, an array that is too long ends in "trailing characters" instead.
  EXPECT_EQ(value_error_of<Sung>(parsed(R"(["a", "b", null, true, 5])")), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(value_error_of<Sung>(parsed(R"(["a", "b"])")), "invalid length 2, expected struct Sung with 4 elements");
  EXPECT_EQ(value_error_of<Entry>(parsed(R"({"id": 1, "singer": "a", "uri": "u"})")), "missing field `title`");
  Result<Prefs> r = json::read<Prefs>(parsed(R"({"pause": 15.5})"));
  ASSERT_FALSE(r.ok());
  // A Value does not remember where it stood in the text, so the position is empty rather than
  // zero.
  EXPECT_FALSE(json::read_error(r.error())->position.has_value());
  EXPECT_EQ(json::read_error(r.error())->kind, json::ErrorKind::type);
}

TEST(JsonRecord, AFieldCanBeReadThroughItsOwnCodec) {
  // The expected values are in parentheses because the comma inside the braces would otherwise
  // split the macro's arguments.
  EXPECT_EQ(json::parse<Rules>(R"({"songsEach": 10})").value(), (Rules{true, 10}));
  EXPECT_EQ(json::parse<Rules>(R"([false])").value(), (Rules{false, 3}));
  // 10 is still accepted above and 0 is the first value below the range; the position, byte 15, is
  // the digit itself.
  EXPECT_EQ(error_of<Rules>(R"({"songsEach": 0})"), "invalid value: integer `0`, expected a number from 1 to 10 at line 1 column 15");
  EXPECT_EQ(error_of<Rules>(R"([true, 2.0])"), "invalid type: floating point `2.0`, expected a number from 1 to 10 at line 1 column 10");
  EXPECT_EQ(json::compact_text(Rules{false, 7}), R"({"wishes":false,"songsEach":7})");
}

TEST(JsonRecord, FailureRecordsTaggedByCodeThroughACodec) {
  // seconds is set only where the code uses it, and text stays empty in both records; otherwise
  // the comparisons after reading back would fail.
  Problem slow{Problem::Code::slow_down, 30, ""};
  Problem other{Problem::Code::other, 0, ""};
  EXPECT_EQ(json::compact_text(Problem{}), R"({"code":"offline"})");
  EXPECT_EQ(json::compact_text(slow), R"({"code":"slow_down","detail":30})");
  EXPECT_EQ(json::compact_text(other), R"({"code":"other","detail":""})");
  EXPECT_EQ(json::parse<Problem>(json::compact_text(slow)).value(), slow);
  // Goes through the same Codec by way of a Value, so its read and write have to work for both
  // kinds of input and output.
  EXPECT_EQ(json::read<Problem>(json::to_value(other)).value(), other);
  EXPECT_EQ(error_of<Problem>(R"({"code":"slow"})"),
            "unknown variant `slow`, expected one of `offline`, `slow_down`, `other` at line 1 column 14");
}

}  // namespace
}  // namespace lvx
