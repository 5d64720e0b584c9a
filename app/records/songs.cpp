/*
 * Describes the song records to the JSON layer, one json_record function per type, and builds the
 * readers and the writer of "songs.json" on those descriptions. Each description is a
 * function-local static: C++ builds it once, on the first call, even when threads race for it, and
 * the returned reference stays valid for the rest of the program. The functions ending in _arg go
 * through read_arg, which finds one named member of a call's argument object before reading it.
 */
#include "app/records/songs.h"

namespace lvx {

const json::Record<Wish>& json_record(json::As<Wish>) {
  static const json::Record<Wish> record("Wish",                                   //
      json::field("uri", &Wish::uri),                                             //
      json::field("title", &Wish::title),                                         //
      json::field("artist", &Wish::artist),                                       //
      json::field("lengthMs", &Wish::lengthMs),                                   //
      json::field("lyrics", &Wish::lyrics),                                       //
      json::field("lucky", &Wish::lucky).by_default(false).only_when_set());
  return record;
}

// No defaults here: both fields are optionals, so a patch that leaves out the tempo stays distinct
// from one that sets it to 1.0.
const json::Record<TuningPatch>& json_record(json::As<TuningPatch>) {
  static const json::Record<TuningPatch> record("TuningPatch",  //
      json::field("key", &TuningPatch::key),                   //
      json::field("tempo", &TuningPatch::tempo));
  return record;
}

const json::Record<Tuning>& json_record(json::As<Tuning>) {
  // The defaults repeat Tuning's member initialisers, 0 and 1.0; keep the two in step.
  static const json::Record<Tuning> record("Tuning",    //
      json::field("key", &Tuning::key).by_default(0),  //
      json::field("tempo", &Tuning::tempo).by_default(1.0f));
  return record;
}

const json::Record<Gap>& json_record(json::As<Gap>) {
  static const json::Record<Gap> record("Gap",  //
      json::field("version", &Gap::version),   //
      json::field("fromMs", &Gap::fromMs),     //
      json::field("hushMs", &Gap::hushMs),     //
      json::field("untilMs", &Gap::untilMs));
  return record;
}

// Shown only; never read back.
const json::Record<Wheel>& json_record(json::As<Wheel>) {
  static const json::Record<Wheel> record("Wheel",  //
      json::field("id", &Wheel::id),               //
      json::field("slices", &Wheel::slices),       //
      json::field("winner", &Wheel::winner),       //
      json::field("spunMs", &Wheel::spunMs));
  return record;
}

Result<Wish> read_wish(const json::Value& value) { return json::read<Wish>(value); }
Result<Gap> read_gap(const json::Value& value) { return json::read<Gap>(value); }
Result<TuningPatch> read_tuning_patch(const json::Value& value) { return json::read<TuningPatch>(value); }

Result<SongTunings> parse_songs(std::string_view text) { return json::parse<SongTunings>(text); }

std::string write_songs(const SongTunings& tunings) {
  std::string text;
  // Only a starting size; longer texts make the string grow.
  text.reserve(128);
  json::write_file(text, tunings);
  return text;
}

// The quoted names are part of the command interface: without "song" the caller gets "missing
// argument `song`", and a value that does not read gets "invalid argument `song`" as its context.
Result<Wish> read_wish_arg(const json::Value& args) { return read_arg<Wish>(args, "song"); }
Result<Gap> read_gap_arg(const json::Value& args) { return read_arg<Gap>(args, "gap"); }
Result<TuningPatch> read_tuning_patch_arg(const json::Value& args) { return read_arg<TuningPatch>(args, "patch"); }
Result<VocalMode> read_vocal_mode_arg(const json::Value& args) { return read_arg<VocalMode>(args, "mode"); }
Result<Jingle> read_jingle_arg(const json::Value& args) { return read_arg<Jingle>(args, "jingle"); }

}  // namespace lvx
