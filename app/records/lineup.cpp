/*
 * Describes the stored lineup and its entries as JSON records, and turns a whole lineup into file
 * text and back. Parsing and writing share the same records, so a key changed there changes in
 * both directions and no longer matches files already saved.
 */
#include "app/records/lineup.h"

namespace lvx {

// Object only: the song's keys stand in the entry's object.
const json::Record<Entry>& json_record(json::As<Entry>) {
  // Built once, on the first call; being static, it outlives the reference handed out.
  static const json::Record<Entry> record("Entry",                    //
      json::field("id", &Entry::id),                                 //
      json::field("singer", &Entry::singer),                         //
      json::field("guest", &Entry::guest).only_when_set(),           //
      json::field("rival", &Entry::rival).only_when_set(),           //
      json::mixed_in(&Entry::song));
  return record;
}

const json::Record<Lineup>& json_record(json::As<Lineup>) {
  // With both defaults in place, an empty object reads as an empty lineup.
  static const json::Record<Lineup> record("Lineup",         //
      json::field("lastId", &Lineup::lastId).by_default(0),  //
      json::field("entries", &Lineup::entries).by_default({}));
  return record;
}

Result<Lineup> parse_lineup(std::string_view text) { return json::parse<Lineup>(text); }

std::string write_lineup(const Lineup& lineup) {
  std::string text;
  text.reserve(128);
  json::write_file(text, lineup);
  return text;
}

}  // namespace lvx
