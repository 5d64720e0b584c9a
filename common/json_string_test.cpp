// The string writers look at eight bytes at a time (and at the last few in one step);
// every byte that needs an escape must still be found wherever it stands.

#include <string>

#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace lvx::json {
namespace {

// Builds the expected text one byte per step, both quotes included, so the writers under test are
// checked against code that shares none of their block handling.
std::string escaped_byte_by_byte(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // The unsigned type keeps 0x80 to 0xFF above 0x20; as a negative char, such a byte would pass
  // the control test and index hex wrongly.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST(JsonStrings, EveryByteAtEveryPlaceOfALongText) {
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string s(20, 'a');
      s[5] = static_cast<char>(0xC3);  // bytes beyond ASCII stay as they are
      // When at is 5 this replaces the 0xC3, so that round has no second byte beyond ASCII unless
      // byte is one itself.
      s[at] = static_cast<char>(byte);
      // The leading x shows that append_string adds to the text and keeps what was there.
      std::string out = "x";
      append_string(out, s);
      ASSERT_EQ(out, "x" + escaped_byte_by_byte(s)) << "byte " << byte << " at " << at;
    }
  }
}

std::string compact_string(std::string_view s) {
  std::string out = "x";
  {
    // The inner block ends the writer's life before out is returned, so work done in its
    // destructor would be in the result.
    CompactOutput writer(out);
    writer.string(s);
  }
  return out;
}

TEST(JsonStrings, EveryByteAtEveryPlaceOfEveryLengthUpToForty) {
  // Lengths 1 to 40 give each remainder after whole blocks of eight, from 0 to 7, with and without
  // a full block before it.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string s(length, 'a');
        s[at] = static_cast<char>(byte);
        std::string out = "x";
        append_string(out, s);
        const std::string expected = "x" + escaped_byte_by_byte(s);
        ASSERT_EQ(out, expected) << "byte " << byte << " at " << at << " of " << length;
        ASSERT_EQ(compact_string(s), expected) << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

TEST(JsonStrings, ShortAndEmptyTexts) {
  // Seven, eight and nine digits stand just below, at and just above one block; the empty text
  // must still give two quotes.
  for (std::string_view s : {"", "a", "\"", "\x1f", "\xE2\x98\x83", "1234567", "12345678", "123456789"}) {
    std::string out;
    append_string(out, s);
    EXPECT_EQ(out, escaped_byte_by_byte(s));
    EXPECT_EQ(compact_string(s), "x" + escaped_byte_by_byte(s));
  }
}

}  // namespace
}  // namespace lvx::json
