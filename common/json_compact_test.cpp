// The compact writer writes into the buffer's memory ahead of its size; what it leaves must
// be byte for byte what the appending text writer gives, after anything the buffer held.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"

namespace lvx::json {
namespace {

// Runs the appending writer on a fresh string, so the result is the value's text alone and can
// serve as the expected side.
std::string by_text_writer(const Value& v) {
  std::string out;
  TextOutput writer(out, Layout::compact);
  writer.value(v);
  return out;
}

std::string by_compact_writer(const Value& v, std::string out = {}) {
  {
    // Nothing here calls finish(), so out is complete only once the writer's life ends at the
    // inner brace; reading out any earlier could see a wrong size.
    CompactOutput writer(out);
    writer.value(v);
  }
  return out;
}

TEST(CompactWriter, WritesWhatTheTextWriterWrites) {
  const std::vector<std::string> texts{
      "null",
      "true",
      "[]",
      "{}",
      R"([[],{},[[]],{"a":{}}])",
      R"({"a":1,"b":[1,-2,3.5,1e300,-0.0,18446744073709551615,-9223372036854775808],"c":{"d":null,"e":false}})",
      R"(["", "a", "\"quoted\"", "back\\slash", "line\nend\ttab\u0001", "Zoë 🎤", "Björk, Sigur Rós"])",
      R"({"key \"with\" quotes":"x","tab\tkey":[true,false]})",
  };
  for (const std::string& text : texts) {
    const Value v = parse_value(text).value();
    EXPECT_EQ(by_compact_writer(v), by_text_writer(v)) << text;
    // Text already in the buffer must stay in front untouched, with no separator added after it.
    EXPECT_EQ(by_compact_writer(v, "kept,"), "kept," + by_text_writer(v)) << text;
  }
}

TEST(CompactWriter, SinglePrecisionNumbersAsTheTextWriterHasThem) {
  // Takes in the smallest subnormal, the largest float, and infinity and NaN, for which JSON has
  // no number form.
  for (float f : {0.0f, 1.0f, -1.5f, 0.1f, 0.35f, 1e-45f, 3.4028235e38f, 1e7f, 123456792.0f, 1e-7f,
                  std::numeric_limits<float>::infinity(), std::nanf("")}) {
    std::string text;
    {
      TextOutput writer(text, Layout::compact);
      writer.begin_array();
      writer.f32(f);
      // Widened, 0.1f is 0.10000000149011612, so the shortest digits of the same number differ
      // between the two calls.
      writer.f64(static_cast<double>(f));
      writer.end_array();
    }
    std::string compact;
    {
      CompactOutput writer(compact);
      writer.begin_array();
      writer.f32(f);
      writer.f64(static_cast<double>(f));
      writer.end_array();
    }
    EXPECT_EQ(compact, text) << f;
  }
}

TEST(CompactWriter, GrowsPastItsFirstRoomAndCanGoOnAfterFinishing) {
  Value big = Value::array();
  // Lengths run from 0 to 39 with two characters to escape in each string, over 100,000 bytes in
  // all, so the buffer must grow many times.
  for (int i = 0; i < 5000; ++i) big.push(Value(std::string(static_cast<std::size_t>(i % 40), 'x') + "\"\n"));
  std::string out;
  CompactOutput writer(out);
  writer.begin_object();
  writer.key("first");
  writer.value(big);
  writer.finish();
  // The size counts only because finish() has just run; the object is still open and the same
  // writer goes on with it.
  const std::size_t first_part = out.size();
  writer.key("second");
  writer.boolean(true);
  writer.end_object();
  writer.finish();
  writer.finish();  // nothing more to cut
  EXPECT_EQ(first_part, std::string(R"({"first":)").size() + by_text_writer(big).size());
  EXPECT_EQ(out, R"({"first":)" + by_text_writer(big) + R"(,"second":true})");
}

TEST(CompactWriter, AFixedKeyIsTheKeysText) {
  EXPECT_EQ(FixedKey("mode").key(), "mode");
  EXPECT_EQ(FixedKey("mode").key_text(), key_text("mode"));
  EXPECT_EQ(FixedKey("secondMic").key_text(), "\"secondMic\":");
  std::string out;
  {
    CompactOutput writer(out);
    writer.begin_object();
    // The key's text ends at the colon, so the comma before "bc" has to come from the writer.
    key<"a">(writer);
    writer.null();
    key<"bc">(writer);
    writer.integer(-1);
    writer.end_object();
  }
  EXPECT_EQ(out, R"({"a":null,"bc":-1})");
}

}  // namespace
}  // namespace lvx::json
