/*
 * Table tests of the room's decoders: each case pairs a JSON text with the value or the exact
 * error text expected of it. Messages go through parse_from_room and photo lists through
 * read_photo_list. Both tables cover the object form with named members and the positional form,
 * an array with the fields in declared order. Error texts are compared whole, so their wording and
 * column numbers are part of what is tested.
 */
#include "guests/messages.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

using F = FromRoom;

// Arrays inside one another, the innermost empty: nested(2) is "[[]]". The opening brackets come
// first, so the deepest level is reached after exactly `arrays` characters.
std::string nested(std::size_t arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); }

// In the positional form the type word comes first and the fields follow without names, as in
// ["vote",7,12,true] for guest 7, wish 12, on. In the object form the members may come in another
// order, "type" even last, and members that no field matches are skipped whatever they hold.
TEST(ParseFromRoom, DecodesEveryTypeInBothForms) {
  // The integers at the top of their range, 4294967295 for 32 bits and 18446744073709551615 for
  // 64, must come through exactly, which a detour through a double would spoil. The last guests
  // case also reaches 127 levels: the message, its list and the guest make three, and the 124
  // arrays the rest.
  const std::pair<std::string, FromRoom> cases[] = {
      {R"({"type":"guests","guests":[]})", F{F::Guests{}}},
      {R"({"type":"guests","guests":[{"id":1,"name":"Ann","here":true,"phone":{"os":[1]}},[2,"Bo",false]]})",
       F{F::Guests{{Guest{1, "Ann", true}, Guest{2, "Bo", false}}}}},
      {R"({"type":"photos","photos":[{"id":4,"guest":1,"name":"Ann","me":false}]})",
       F{F::Photos{{Photo{4, 1, "Ann", false}}}}},
      {R"({"type":"over"})", F{F::Over{}}},
      {R"({"type":"over","reason":[1,{"a":null}]})", F{F::Over{}}},
      {"{\"type\":\"over\"}\n", F{F::Over{}}},
      {" \t\r\n{\"type\":\"again\"} \r\n\t", F{F::Again{}}},
      {R"(["over"])", F{F::Over{}}},
      {R"(["again"])", F{F::Again{}}},
      {R"({"type":"search","guest":4294967295,"ask":18446744073709551615,"words":"abba \u00e9 \"x\""})",
       F{F::Search{4294967295u, 18446744073709551615u, "abba \xC3\xA9 \"x\""}}},
      {R"({"type":"wish","guest":2,"name":"Bo","ask":9,"uri":"spotify:track:1"})",
       F{F::Wish{2, "Bo", 9, "spotify:track:1"}}},
      {R"(["wish",2,"Bo",9,"spotify:track:1"])", F{F::Wish{2, "Bo", 9, "spotify:track:1"}}},
      {R"({"guest":7,"on":true,"wish":12,"type":"vote"})", F{F::Vote{7, 12, true}}},
      {R"(["vote",7,12,true])", F{F::Vote{7, 12, true}}},
      {R"({"type":"drop","guest":0,"wish":0})", F{F::Drop{0, 0}}},
      {R"({"type":"leave","guest":3,"entry":18446744073709551615})", F{F::Leave{3, 18446744073709551615u}}},
      {R"({"type":"react","kind":"mic","extra":[[1],{"a":[]}]})", F{F::React{ReactionKind::mic}}},
      {R"(["react","clap"])", F{F::React{ReactionKind::clap}}},
      {R"(["guests",[[1,"Ann",true]]])", F{F::Guests{{Guest{1, "Ann", true}}}}},
      // 127 levels: the message's object and 126 arrays in a member nobody reads.
      {R"({"type":"again","deep":)" + nested(126) + "}", F{F::Again{}}},
      {R"({"type":"guests","guests":[{"id":1,"name":"A","here":true,"x":)" + nested(124) + "}]}",
       F{F::Guests{{Guest{1, "A", true}}}}},
  };
  for (const auto& [text, expected] : cases) {
    // The deeply nested texts run to more than 250 characters, so the trace shows just the start.
    SCOPED_TRACE(text.substr(0, 120));
    auto got = parse_from_room(text);
    // Stops the test before the dereference below, which needs a value.
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, expected);
  }
}

// A fault is placed at the character where it becomes certain. A missing field shows at the
// closing brace, column 11 in {"guest":1}; a repeated one at the end of its second name, column 21
// in the second case.
TEST(ParseFromRoom, RefusesWithTheFaultAndItsPlace) {
  // The two recursion cases put 127 arrays inside the message's object, one level more than is
  // accepted. The bracket that opens level 128 is the fault: 23 characters precede the arrays in
  // the first text, so it stands at column 150, and 8 in the second, so at 135. The second has
  // "deep" ahead of "type", so the limit must also hold while the type is still unknown.
  const std::pair<std::string, std::string> cases[] = {
      // the tag
      {R"({"guest":1})", "missing field `type` at line 1 column 11"},
      {R"({"type":"over","type":"over"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Over"})",
       "unknown variant `Over`, expected one of `guests`, `photos`, `over`, `again`, `search`, `wish`, `vote`, "
       "`drop`, `leave`, `react` at line 1 column 14"},
      {"5", "invalid type: integer `5`, expected internally tagged enum FromRoom at line 1 column 1"},
      {R"("over")", "invalid type: string \"over\", expected internally tagged enum FromRoom at line 1 column 6"},
      {"null", "invalid type: null, expected internally tagged enum FromRoom at line 1 column 4"},
      // fields
      {R"({"type":"vote","guest":7,"wish":12})", "missing field `on` at line 1 column 35"},
      {R"({"type":"search"})", "missing field `guest` at line 1 column 17"},
      {R"({"type":"wish","guest":1,"name":"a","name":"b","ask":1,"uri":"u"})",
       "duplicate field `name` at line 1 column 42"},
      {R"({"type":"react","kind":"boo"})",
       "unknown variant `boo`, expected one of `clap`, `fire`, `heart`, `mic` at line 1 column 28"},
      {R"({"type":"guests","guests":[{"id":1,"name":"Ann"}]})", "missing field `here` at line 1 column 48"},
      {R"({"type":"guests","guests":{}})", "invalid type: map, expected a sequence at line 1 column 27"},
      // numbers and kinds
      {R"({"type":"search","guest":-1,"ask":1,"words":""})",
       "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {R"({"type":"search","guest":4294967296,"ask":1,"words":""})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {R"({"type":"search","guest":2.0,"ask":1,"words":""})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 28"},
      {R"({"type":"search","guest":1e3,"ask":1,"words":""})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 28"},
      {R"({"type":"search","guest":"1","ask":1,"words":""})",
       "invalid type: string \"1\", expected u32 at line 1 column 28"},
      {R"({"type":"search","guest":1,"ask":-1,"words":""})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35"},
      {R"({"type":"search","guest":1,"ask":1,"words":7})",
       "invalid type: integer `7`, expected a string at line 1 column 44"},
      {R"({"type":"vote","guest":1,"wish":1,"on":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 40"},
      {R"({"type":"vote","guest":1,"wish":1,"on":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 45"},
      // positional forms
      {R"(["vote",7,12])", "invalid length 2, expected struct variant FromRoom::Vote with 3 elements at line 1 column 13"},
      {R"(["vote",7,12,true,1])", "trailing characters at line 1 column 19"},
      {R"(["over",1])", "trailing characters at line 1 column 9"},
      {R"([])", "invalid length 0, expected the message type first at line 1 column 2"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"(["guests",[[1,"Ann"]]])", "invalid length 2, expected struct Guest with 3 elements at line 1 column 20"},
      // the text around the value
      {R"({"type":"over"}x)", "trailing characters at line 1 column 16"},
      {R"({"type":"over"} {"type":"over"})", "trailing characters at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"type\":\"over\",\n\"x\":}", "expected value at line 2 column 5"},
      // 128 levels
      {R"({"type":"again","deep":)" + nested(127) + "}", "recursion limit exceeded at line 1 column 150"},
      {R"({"deep":)" + nested(127) + R"(,"type":"again"})", "recursion limit exceeded at line 1 column 135"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text.substr(0, 120));
    auto got = parse_from_room(text);
    // The streamed part is evaluated just when the assertion fails, that is when there is a
    // message, so dereferencing got is valid there.
    ASSERT_FALSE(got.ok()) << from_room_type(*got);
    EXPECT_EQ(got.error().text(), error);
  }
}

TEST(ReadPhotoList, TakesTheListInBothForms) {
  EXPECT_EQ(read_photo_list(R"({"photos":[]})").value(), List{});
  // From the outside in: the List in positional form, its one field photos, then one photo as id,
  // guest, name, me.
  EXPECT_EQ(read_photo_list(R"([[[5,6,"Cy",true]]])").value(), (List{{Photo{5, 6, "Cy", true}}}));
  // "url" inside the photo and "more" beside the list match no field and must not disturb the
  // result.
  EXPECT_EQ(read_photo_list(R"({"photos":[{"id":1,"guest":2,"name":"D","me":false,"url":"x"}],"more":1})").value(),
            (List{{Photo{1, 2, "D", false}}}));

  // The positional forms name the length they found: [1,2,"D"] has 3 elements where a Photo needs
  // 4. Text after a complete list is refused at its first character, column 15 in the last case.
  const std::pair<std::string, std::string> bad[] = {
      {"{}", "missing field `photos` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct List with 1 elements at line 1 column 2"},
      {R"({"photos":[{"id":1,"guest":2,"name":"D"}]})", "missing field `me` at line 1 column 40"},
      {R"({"photos":[[1,2,"D"]]})", "invalid length 3, expected struct Photo with 4 elements at line 1 column 20"},
      {R"({"photos":[]} [])", "trailing characters at line 1 column 15"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    auto got = read_photo_list(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), error);
  }
}

}  // namespace
}  // namespace lvx
