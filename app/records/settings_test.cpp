// Reading, clamping and merging the settings.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/records/samples.h"
#include "app/records/settings.h"

namespace lvx {
namespace {

// A success gives "(read)", so a text that is wrongly accepted fails the comparison with a
// readable message.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(read)" : r.error().text();
}

// EXPECT_TRUE does not stop the test, so a failed read goes on with the first-start settings,
// whose guided is false and differs from Settings{}.
Settings loaded(std::string_view text) {
  Result<Settings> s = parse_settings(text);
  EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
  return s.ok() ? clamp_settings(s.value()) : Settings::defaults();
}

TEST(ParseSettings, MissingKeysTakeTheKeyDefaults) {
  // An empty array and an object with only an unknown key count as settings with every key
  // missing.
  for (const char* text : {"{}", "[]", R"({"unknown":{"deep":[1,2]}})"}) {
    Settings s = loaded(text);
    EXPECT_EQ(s, Settings{}) << text;
    EXPECT_TRUE(s.guided);
    EXPECT_EQ(s.walkOn, Jingle::DrumRoll);
  }
  // A null is not a missing key: it turns the walk-on sound off, while leaving the key out gives
  // the drum roll.
  EXPECT_EQ(loaded(R"({"walkOn":null})").walkOn, std::nullopt);
  EXPECT_EQ(loaded(R"([null,"Mic"])").microphone, "Mic");
}

// 1e39 is beyond the largest float, about 3.4e38, so it reads as infinite and takes the default
// 0.5. -1e39 does the same and does not drop to 0, unlike the finite -1.
TEST(ParseSettings, ValuesAreClampedAfterReading) {
  struct Case {
    const char* text;
    float Settings::*field;
    float expected;
  };
  const Case cases[] = {
      {R"({"volume":2})", &Settings::volume, 1.0f},
      {R"({"volume":-1})", &Settings::volume, 0.0f},
      {R"({"volume":1e39})", &Settings::volume, 0.5f},
      {R"({"volume":-1e39})", &Settings::volume, 0.5f},
      {R"({"uiScale":0.1})", &Settings::uiScale, 0.5f},
      {R"({"echo":0.35})", &Settings::echo, 0.35f},
  };
  for (const Case& c : cases) EXPECT_EQ(loaded(c.text).*c.field, c.expected) << c.text;
  EXPECT_EQ(loaded(R"({"lyricsOffsetMs":-9000})").lyricsOffsetMs, -5000);
  EXPECT_EQ(loaded(R"({"pauseSeconds":500})").pauseSeconds, 120u);
  // The largest u32 still reads and is then cut to 120; a value outside the type, such as -1, is
  // refused by the reader instead.
  EXPECT_EQ(loaded(R"({"pauseSeconds":4294967295})").pauseSeconds, 120u);
}

// The column is that of the last character read: in {"theme":null} the null ends at 13. The long
// array has 22 items against 21 settings, so it fails at the extra 7. A repeated key is refused
// even when both values agree.
TEST(ParseSettings, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"theme":null})", "expected value at line 1 column 13"},
      {R"({"theme":"Club"})", "unknown variant `Club`, expected one of `club`, `eighties`, `disco`, `christmas` at line 1 column 15"},
      {R"({"pauseSeconds":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"pauseSeconds":15.5})", "invalid type: floating point `15.5`, expected u32 at line 1 column 20"},
      {R"({"volume":0.5,"volume":0.5})", "duplicate field `volume` at line 1 column 22"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[null,null,null,false,0,0,0,0,0,0,\"natural\",0,false,0,true,0,null,true,\"club\",true,1,7]",
       "trailing characters at line 1 column 86"},
      {R"({"output":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"lyricsOffsetMs":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 28"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_settings(c.text)), c.error) << c.text;
}

// 0.4f is compared with the double of exactly its value, as 0.4 itself would not match. The two
// round trips at the end show that no setting is lost or rounded, which merging depends on for the
// settings a patch leaves alone.
TEST(SettingsValue, HoldsFloatsAsTheirExactDoubles) {
  json::Value v = settings_value(Settings{});
  EXPECT_EQ(v.size(), 21u);
  EXPECT_EQ(v["micVolume"].as_double(), 0.4000000059604645);
  EXPECT_EQ(v["walkOn"].as_string(), "drum_roll");
  EXPECT_TRUE(v["output"].is_null());
  EXPECT_EQ(v["pauseSeconds"].as_u64(), 15u);
  EXPECT_EQ(v.members().front().first, "applause");  // sorted by key
  EXPECT_EQ(read_settings(v).value(), Settings{});
  EXPECT_EQ(read_settings(settings_value(samples::settings())).value(), samples::settings());
}

// The result is taken without asking for an error, so the text passed in must be valid JSON.
json::Value patch(std::string_view text) { return json::parse_value(text).value(); }

// Each case edits a copy of the current settings into the expected outcome, so the comparison also
// proves that the other settings stayed as they were. A whole number is accepted for a float, and
// an effect may come as an object with a null inside.
TEST(MergeSettingsPatch, AppliesThePatchAndClamps) {
  const Settings current = samples::settings();
  struct Case {
    const char* patch;
    void (*expect)(Settings&);
  };
  const Case cases[] = {
      {"{}", [](Settings&) {}},
      {R"({"output":null})", [](Settings& s) { s.output.reset(); }},
      {R"({"walkOn":"boo"})", [](Settings& s) { s.walkOn = Jingle::Boo; }},
      {R"({"volume":1})", [](Settings& s) { s.volume = 1.0f; }},
      {R"({"volume":3})", [](Settings& s) { s.volume = 1.0f; }},
      {R"({"volume":1e39})", [](Settings& s) { s.volume = 0.5f; }},
      {R"({"pauseSeconds":121})", [](Settings& s) { s.pauseSeconds = 120; }},
      {R"({"guided":false,"theme":"disco"})", [](Settings& s) { s.guided = false; s.theme = Theme::Disco; }},
      {R"({"effect":{"robot":null}})", [](Settings& s) { s.effect = Effect::Robot; }},
  };
  for (const Case& c : cases) {
    Settings expected = current;
    c.expect(expected);
    Result<Settings> merged = merge_settings_patch(current, patch(c.patch));
    // Has to be an ASSERT, since the next line takes the value.
    ASSERT_TRUE(merged.ok()) << c.patch << ": " << merged.error().text();
    EXPECT_EQ(merged.value(), expected) << c.patch;
  }
}

// One bad key refuses the good ones with it: "nope" also stops the valid volume. Names are
// case-sensitive, and the patch's keys are visited in sorted order, so alpha is reported before
// zeta although it is written second. Likewise echo's wrong type is reported before volume's. For
// a u32, 7.0 is refused although it is whole.
TEST(MergeSettingsPatch, RefusesWholePatches) {
  const Settings current = samples::settings();
  struct Case {
    json::Value patch;
    const char* error;
  };
  json::Value nan_patch = json::Value::object();
  // Set through the value and not through patch(), because JSON text has no way to write a NaN.
  nan_patch.set("volume", std::numeric_limits<double>::quiet_NaN());  // a value form holds it as null
  const Case cases[] = {
      {patch(R"({"nope":1,"volume":0.2})"), "there is no setting called nope"},
      {patch(R"({"Volume":0.2})"), "there is no setting called Volume"},
      {patch(R"({"zeta":1,"alpha":2})"), "there is no setting called alpha"},
      {patch(R"({"volume":"loud"})"), "invalid type: string \"loud\", expected f32"},
      {patch(R"({"theme":null})"), "invalid type: null, expected string or map"},
      {patch(R"({"walkOn":"Boo"})"),
       "unknown variant `Boo`, expected one of `goal_horn`, `air_horn`, `cheer`, `applause`, `boo`, `drum_roll`, "
       "`rimshot`, `tada`, `sad_trombone`"},
      {patch(R"({"pauseSeconds":7.0})"), "invalid type: floating point `7.0`, expected u32"},
      {patch(R"({"volume":"x","echo":"y"})"), "invalid type: string \"y\", expected f32"},
      {nan_patch, "invalid type: null, expected f32"},
      {patch(R"(["volume"])"), "a settings patch is an object of settings"},
      {patch("null"), "a settings patch is an object of settings"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(merge_settings_patch(current, c.patch)), c.error);
}

}  // namespace
}  // namespace lvx
