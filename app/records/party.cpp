/*
 * Holds the JSON records of the open party, from its house rules and wishes to its sung songs,
 * with the functions that parse and write it. The smaller records are nested in the party's
 * record, so a change to one of them changes the party file too. It also turns a scored lineup
 * entry into the sung records that such a party collects.
 */
#include "app/records/party.h"

#include "app/records/safe_names.h"

namespace lvx {

// These defaults repeat the initialisers in the struct and must stay equal to them, so that an
// empty object reads as HouseRules{}.
const json::Record<HouseRules>& json_record(json::As<HouseRules>) {
  static const json::Record<HouseRules> record("HouseRules",               //
      json::field("wishes", &HouseRules::wishes).by_default(true),         //
      json::field("reactions", &HouseRules::reactions).by_default(true),   //
      json::field("photos", &HouseRules::photos).by_default(true),         //
      json::field("noApproval", &HouseRules::noApproval).by_default(false),  //
      json::field("songsEach", &HouseRules::songsEach).by_default(3));
  return record;
}

// Object only: the song's keys stand in the wish's object.
const json::Record<Waiting>& json_record(json::As<Waiting>) {
  // The wish's keys share one object with these, so a wish key must not be called id, guest,
  // singer or fans.
  static const json::Record<Waiting> record("Waiting",  //
      json::field("id", &Waiting::id),                 //
      json::field("guest", &Waiting::guest),           //
      json::field("singer", &Waiting::singer),         //
      json::field("fans", &Waiting::fans),             //
      json::mixed_in(&Waiting::song));
  return record;
}

const json::Record<Declined>& json_record(json::As<Declined>) {
  static const json::Record<Declined> record("Declined",  //
      json::field("id", &Declined::id),                  //
      json::field("guest", &Declined::guest),            //
      json::field("title", &Declined::title));
  return record;
}

const json::Record<WishList>& json_record(json::As<WishList>) {
  static const json::Record<WishList> record("WishList",           //
      json::field("last_id", &WishList::last_id).by_default(0),    //
      json::field("waiting", &WishList::waiting).by_default({}),   //
      json::field("declined", &WishList::declined).by_default({}));
  return record;
}

const json::Record<Sung>& json_record(json::As<Sung>) {
  // For rival the two settings belong together: false is left out of the text, and the missing key
  // then reads back as false.
  static const json::Record<Sung> record("Sung",  //
      json::field("singer", &Sung::singer),      //
      json::field("title", &Sung::title),        //
      json::field("artist", &Sung::artist),      //
      json::field("applause", &Sung::applause),  //
      json::field("rival", &Sung::rival).by_default(false).only_when_set());
  return record;
}

// The code goes into the relay's addresses and the folder is joined to the data folder,
// so both are checked as they are read back.
const json::Record<OpenParty>& json_record(json::As<OpenParty>) {
  static const json::Record<OpenParty> record("OpenParty",                   //
      json::field("code", &OpenParty::code).with<PartyCodeCodec>(),         //
      json::field("name", &OpenParty::name),                                //
      json::field("opened", &OpenParty::opened),                            //
      json::field("folder", &OpenParty::folder).with<FolderNameCodec>(),    //
      json::field("rules", &OpenParty::rules),                              //
      json::field("wishes", &OpenParty::wishes),                            //
      json::field("sung", &OpenParty::sung).by_default({}),                 //
      json::field("removed_guests", &OpenParty::removed_guests).by_default({}),  //
      json::field("removed_photos", &OpenParty::removed_photos).by_default({}));
  return record;
}

// Parsing as an optional makes null a valid text: it gives a good result holding nothing, while a
// damaged text gives an error.
Result<std::optional<OpenParty>> parse_party(std::string_view text) {
  return json::parse<std::optional<OpenParty>>(text);
}

// Writes an open party only; the null for no party comes from save_party_file, which takes an
// optional.
std::string write_party(const OpenParty& party) {
  std::string text;
  text.reserve(128);
  json::write_file(text, party);
  return text;
}

// Takes a value that is already parsed and applies the same record as the file. A rule left out of
// the argument therefore becomes its default, not the party's present setting.
Result<HouseRules> read_house_rules(const json::Value& value) { return json::read<HouseRules>(value); }

// Scores are matched by position: the first belongs to the singer, the second to the rival. In a
// battle, {80, 91} gives the singer 80 and the rival 91, while {80} leaves the rival without
// applause. Without a rival there is one record, and further scores are ignored. The caller gets a
// new list and has to append it to the party itself.
std::vector<Sung> add_sung_results(const Entry& entry, const std::vector<std::uint8_t>& scores) {
  std::vector<Sung> out;
  Sung first;
  first.singer = entry.singer;
  first.title = entry.song.title;
  first.artist = entry.song.artist;
  // An empty list leaves applause unset, which means not measured and differs from a score of 0.
  if (!scores.empty()) first.applause = scores[0];
  out.push_back(std::move(first));
  if (entry.rival) {
    Sung second;
    second.singer = *entry.rival;
    second.title = entry.song.title;
    second.artist = entry.song.artist;
    if (scores.size() >= 2) second.applause = scores[1];
    second.rival = true;
    out.push_back(std::move(second));
  }
  return out;
}

}  // namespace lvx
