/*
 * Reads, writes, clamps and patches the host's settings. One json_record table describes the
 * fields, and parsing, reading, writing and the value form all go through it. Reading checks types
 * but not ranges, so a caller that parses a file must pass the result to clamp_settings() itself.
 * merge_settings_patch() does the whole round: settings to value, patch laid over, value back to
 * settings, then clamped.
 */
#include "app/records/settings.h"

#include <algorithm>
#include <cmath>

namespace lvx {
namespace {

// The finite test has to come first: std::clamp would hand a NaN back and turn an infinity into a
// bound. With the volume's numbers, 2 becomes 1.0 but infinity becomes the fallback 0.5.
float clamp_level(float value, float fallback, float low, float high) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

}  // namespace

// Every key has a default, so any object (or short array) reads. The defaults are those of
// a stored file that lacks the key: guided counts as done there.
const json::Record<Settings>& json_record(json::As<Settings>) {
  const Settings d;
  // The order of the fields matters twice: it is the order in which they are written, and the
  // position each has when settings are read from an array. In [null,"Mic"] the second item is the
  // microphone, so moving a field changes what such an array means.
  static const json::Record<Settings> record("Settings",                                           //
      json::field("output", &Settings::output).by_default(d.output),                               //
      json::field("microphone", &Settings::microphone).by_default(d.microphone),                   //
      json::field("secondMicrophone", &Settings::secondMicrophone).by_default(d.secondMicrophone),  //
      json::field("ownVudev", &Settings::ownVudev).by_default(d.ownVudev),                         //
      json::field("vocals", &Settings::vocals).by_default(d.vocals),                               //
      json::field("volume", &Settings::volume).by_default(d.volume),                               //
      json::field("master", &Settings::master).by_default(d.master),                               //
      json::field("micVolume", &Settings::micVolume).by_default(d.micVolume),                      //
      json::field("secondMicVolume", &Settings::secondMicVolume).by_default(d.secondMicVolume),    //
      json::field("echo", &Settings::echo).by_default(d.echo),                                     //
      json::field("effect", &Settings::effect).by_default(d.effect),                               //
      json::field("boardVolume", &Settings::boardVolume).by_default(d.boardVolume),                //
      json::field("echoOnly", &Settings::echoOnly).by_default(d.echoOnly),                         //
      json::field("lyricsOffsetMs", &Settings::lyricsOffsetMs).by_default(d.lyricsOffsetMs),       //
      json::field("autoNext", &Settings::autoNext).by_default(d.autoNext),                         //
      json::field("pauseSeconds", &Settings::pauseSeconds).by_default(d.pauseSeconds),             //
      json::field("walkOn", &Settings::walkOn).by_default(d.walkOn),                               //
      json::field("applause", &Settings::applause).by_default(d.applause),                         //
      json::field("theme", &Settings::theme).by_default(d.theme),                                  //
      json::field("guided", &Settings::guided).by_default(d.guided),                               //
      json::field("uiScale", &Settings::uiScale).by_default(d.uiScale));
  return record;
}

Settings Settings::defaults() {
  Settings settings;
  settings.guided = false;
  return settings;
}

Result<Settings> parse_settings(std::string_view text) { return json::parse<Settings>(text); }
Result<Settings> read_settings(const json::Value& value) { return json::read<Settings>(value); }
json::Value settings_value(const Settings& settings) { return json::to_value(settings); }
void write_settings(json::Output& out, const Settings& settings) { json::write(out, settings); }

// The fallbacks repeat the member defaults in the Settings struct, so a changed default has to be
// changed here as well. Fields without a range are carried over by the copy.
Settings clamp_settings(const Settings& settings) {
  Settings out = settings;
  out.vocals = clamp_level(settings.vocals, 0.0f, 0.0f, 1.0f);
  out.volume = clamp_level(settings.volume, 0.5f, 0.0f, 1.0f);
  out.master = clamp_level(settings.master, 1.0f, 0.0f, 1.0f);
  out.micVolume = clamp_level(settings.micVolume, 0.4f, 0.0f, 1.0f);
  out.secondMicVolume = clamp_level(settings.secondMicVolume, 0.4f, 0.0f, 1.0f);
  out.echo = clamp_level(settings.echo, 0.35f, 0.0f, 1.0f);
  out.boardVolume = clamp_level(settings.boardVolume, 0.6f, 0.0f, 1.0f);
  out.uiScale = clamp_level(settings.uiScale, 1.0f, 0.5f, 1.5f);
  out.lyricsOffsetMs = std::clamp(settings.lyricsOffsetMs, -5000, 5000);
  // The value is unsigned, so only the upper end needs a limit. The type is spelled out because
  // std::min cannot deduce one type from a uint32_t and an int.
  out.pauseSeconds = std::min<std::uint32_t>(settings.pauseSeconds, 120);
  return out;
}

// Unknown keys are looked for before any type is checked, so {"theme":null,"zeta":1} reports zeta.
// Wrong types surface only when the merged value is read back.
Result<Settings> merge_settings_patch(const Settings& current, const json::Value& patch) {
  json::Value merged = settings_value(current);
  if (!merged.is_object()) return Error("settings are always an object");
  // Anything but an object would otherwise change nothing and still count as applied.
  if (!patch.is_object()) return Error("a settings patch is an object of settings");
  for (const json::Member& member : patch.members()) {
    // The merged value already holds every setting, so a key that is not found is unknown.
    // Replacing the slot instead of adding a key lets a null in the patch clear an optional
    // setting.
    json::Value* slot = merged.find(member.first);
    if (!slot) return Error("there is no setting called " + member.first);
    *slot = member.second;
  }
  LVX_TRY_ASSIGN(Settings settings, read_settings(merged));
  return clamp_settings(settings);
}

}  // namespace lvx
