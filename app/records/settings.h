#pragma once
// The host's settings: what is chosen once and kept between parties.

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/enums.h"
#include "common/json.h"

namespace lvx {

struct Settings {
  std::optional<std::string> output;            // none: the system's default output
  std::optional<std::string> microphone;        // none: the first connected microphone
  std::optional<std::string> secondMicrophone;  // none: no second microphone
  bool ownVudev = false;
  float vocals = 0.0f;
  float volume = 0.5f;
  float master = 1.0f;
  float micVolume = 0.4f;
  float secondMicVolume = 0.4f;
  float echo = 0.35f;
  Effect effect = Effect::Natural;
  float boardVolume = 0.6f;
  bool echoOnly = false;
  std::int32_t lyricsOffsetMs = 0;
  bool autoNext = true;
  std::uint32_t pauseSeconds = 15;
  std::optional<Jingle> walkOn = Jingle::DrumRoll;  // none: no walk-on sound
  bool applause = true;
  Theme theme = Theme::Club;
  bool guided = true;  // the key default; the first start's default is false
  float uiScale = 1.0f;

  // What a first start uses: the key defaults, but the guide not yet done.
  static Settings defaults();

  friend bool operator==(const Settings&, const Settings&) = default;
};

const json::Record<Settings>& json_record(json::As<Settings>);

// "settings.json", and the same reader for a value (the merge).
Result<Settings> parse_settings(std::string_view text);
Result<Settings> read_settings(const json::Value& value);
// The value form: floats held as the doubles of exactly their values.
json::Value settings_value(const Settings& settings);
// The 21 keys in order into the caller's text (the file form or the view's compact form).
void write_settings(json::Output& out, const Settings& settings);

// Every value brought into its range; a non-finite level becomes its default.
Settings clamp_settings(const Settings& settings);

// The current settings with a page's patch (an object) laid over them, clamped; or the
// error that names the first offending key in byte order. Changes nothing on failure.
Result<Settings> merge_settings_patch(const Settings& current, const json::Value& patch);

}  // namespace lvx
