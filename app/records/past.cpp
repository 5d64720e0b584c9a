/*
 * Describes finished parties and rooms still to be closed as JSON records, and reads and writes
 * the list of each. Both kinds contain the same recap record, so a change to it alters both files.
 * Room codes and folder names pass through checking codecs, which turns a bad name into a read
 * error before other code can use it.
 */
#include "app/records/past.h"

#include "app/records/safe_names.h"

namespace lvx {

const json::Record<Loud>& json_record(json::As<Loud>) {
  static const json::Record<Loud> record("Loud",  //
      json::field("singer", &Loud::singer),      //
      json::field("applause", &Loud::applause));
  return record;
}

const json::Record<Busy>& json_record(json::As<Busy>) {
  static const json::Record<Busy> record("Busy",  //
      json::field("singer", &Busy::singer),      //
      json::field("songs", &Busy::songs));
  return record;
}

const json::Record<Recap>& json_record(json::As<Recap>) {
  static const json::Record<Recap> record("Recap",  //
      json::field("name", &Recap::name),           //
      json::field("songs", &Recap::songs),         //
      json::field("singers", &Recap::singers),     //
      json::field("loudest", &Recap::loudest),     //
      json::field("busiest", &Recap::busiest));
  return record;
}

// The sung list uses the record of the open party's songs, so finished and open parties store a
// song in the same form.
const json::Record<PastParty>& json_record(json::As<PastParty>) {
  static const json::Record<PastParty> record("PastParty",                 //
      json::field("opened", &PastParty::opened),                          //
      json::field("folder", &PastParty::folder).with<FolderNameCodec>(),  //
      json::field("recap", &PastParty::recap),                            //
      json::field("sung", &PastParty::sung));
  return record;
}

const json::Record<Left>& json_record(json::As<Left>) {
  // hidden is left out when empty, and a room without the key reads back with an empty list. The
  // two settings need each other: without the default, a room saved with nothing hidden would lack
  // a key on reading.
  static const json::Record<Left> record("Left",                      //
      json::field("code", &Left::code).with<PartyCodeCodec>(),       //
      json::field("opened", &Left::opened),                          //
      json::field("folder", &Left::folder).with<FolderNameCodec>(),  //
      json::field("ended", &Left::ended),                            //
      json::field("recap", &Left::recap),                            //
      json::field("told", &Left::told),                              //
      json::field("hidden", &Left::hidden).by_default(std::vector<std::uint32_t>{}).only_when_set());
  return record;
}

// The list is read as a whole: one faulty party makes the result an error, and load_parties_file
// then falls back to an empty list.
Result<std::vector<PastParty>> parse_parties(std::string_view text) {
  return json::parse<std::vector<PastParty>>(text);
}

// One bad code or folder name likewise fails the whole list, not just its own room.
Result<std::vector<Left>> parse_rooms(std::string_view text) { return json::parse<std::vector<Left>>(text); }

// The reserve only sets a starting capacity and the text grows past it as needed. An empty list is
// written as [].
std::string write_past_parties_file(const std::vector<PastParty>& parties) {
  std::string text;
  text.reserve(128);
  json::write_file(text, parties);
  return text;
}

std::string write_rooms_file(const std::vector<Left>& rooms) {
  std::string text;
  text.reserve(128);
  json::write_file(text, rooms);
  return text;
}

}  // namespace lvx
