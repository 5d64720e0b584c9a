/*
 * Turns the JSON answers of the accounts service, the Web API and the open search into plain
 * records, and writes two request bodies. Each json_record overload describes one record type, and
 * its json::As argument picks the overload when the JSON code reads or writes that type, nested
 * records included. Most read_ functions only call json::parse and hand on its error. The token
 * answer instead has its error text reworded, a refusal falls back to an empty record, and error
 * facts are looked up in a plain JSON value. Playlist songs take two steps: read_list_songs reads
 * the page, then list_song_hit reads one entry's song.
 */
#include "spotify/records.h"

#include "common/json.h"

namespace lvx {

// Every record here is read from an object only: the services never send another form.
inline const auto& json_record(json::As<Answer>) {
  // The description is built on the first call, once even when threads race for it, and later
  // calls share it by reference. refresh_token is optional, so an answer without it still reads;
  // the other two keys are required.
  static const auto record = json::Record<Answer>("Answer", json::field("access_token", &Answer::access_token),
                                                  json::field("expires_in", &Answer::expires_in),
                                                  json::field("refresh_token", &Answer::refresh_token))
                                 .object_only();
  return record;
}

inline const auto& json_record(json::As<Refusal>) {
  // The default makes {} a readable Refusal with an empty error. It covers an absent key only:
  // {"error":5} still fails here, and read_refusal turns that failure into an empty record.
  static const auto record =
      json::Record<Refusal>("Refusal", json::field("error", &Refusal::error).by_default(std::string()))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<Player>) {
  static const auto record =
      json::Record<Player>("Player", json::field("id", &Player::id), json::field("name", &Player::name),
                           json::field("type", &Player::type), json::field("is_restricted", &Player::is_restricted))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<Players>) {
  static const auto record =
      json::Record<Players>("Players", json::field("devices", &Players::devices)).object_only();
  return record;
}

inline const auto& json_record(json::As<Count>) {
  static const auto record = json::Record<Count>("Count", json::field("total", &Count::total)).object_only();
  return record;
}

inline const auto& json_record(json::As<SpotifyList>) {
  // Both counts are optional, but one that is present must be complete: {"items":{"href":"x"}} has
  // no "total" and makes the whole answer unreadable.
  static const auto record =
      json::Record<SpotifyList>("List", json::field("id", &SpotifyList::id), json::field("name", &SpotifyList::name),
                                json::field("items", &SpotifyList::items), json::field("tracks", &SpotifyList::tracks))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<Lists>) {
  // The elements are optional, so a null in the array keeps its place as an empty slot and the
  // slots after it do not shift.
  static const auto record = json::Record<Lists>("Lists", json::field("items", &Lists::items)).object_only();
  return record;
}

inline const auto& json_record(json::As<ListSong>) {
  // Both values stay raw JSON, so {"track":7} is readable at this point; whether it is a song is
  // decided later in list_song_hit.
  static const auto record = json::Record<ListSong>("ListSong", json::field("item", &ListSong::item),
                                                    json::field("track", &ListSong::track))
                                 .object_only();
  return record;
}

inline const auto& json_record(json::As<ListSongs>) {
  static const auto record = json::Record<ListSongs>("ListSongs", json::field("items", &ListSongs::items),
                                                     json::field("next", &ListSongs::next))
                                 .object_only();
  return record;
}

inline const auto& json_record(json::As<Named>) {
  static const auto record = json::Record<Named>("Named", json::field("name", &Named::name)).object_only();
  return record;
}

inline const auto& json_record(json::As<Hit>) {
  static const auto record =
      json::Record<Hit>("Hit", json::field("uri", &Hit::uri), json::field("name", &Hit::name),
                        json::field("artists", &Hit::artists), json::field("album", &Hit::album),
                        json::field("duration_ms", &Hit::duration_ms))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<WebPage>) {
  static const auto record = json::Record<WebPage>("Page", json::field("items", &WebPage::items)).object_only();
  return record;
}

inline const auto& json_record(json::As<Hits>) {
  static const auto record = json::Record<Hits>("Hits", json::field("tracks", &Hits::tracks)).object_only();
  return record;
}

inline const auto& json_record(json::As<Album>) {
  static const auto record = json::Record<Album>("Album", json::field("title", &Album::title)).object_only();
  return record;
}

inline const auto& json_record(json::As<Found>) {
  // The default for contributors stands in for a missing key, not for null: "contributors":null is
  // refused.
  static const auto record =
      json::Record<Found>("Found", json::field("id", &Found::id), json::field("title", &Found::title),
                          json::field("duration", &Found::duration), json::field("artist", &Found::artist),
                          json::field("album", &Found::album),
                          json::field("contributors", &Found::contributors).by_default(std::vector<Named>{}))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<CataloguePage>) {
  // An answer of {} therefore reads as a page without songs, not as an error.
  static const auto record =
      json::Record<CataloguePage>("Page", json::field("data", &CataloguePage::data).by_default(std::vector<Found>{}))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<Match>) {
  static const auto record =
      json::Record<Match>("Match",
                          json::field("spotify_track_ids", &Match::spotify_track_ids).by_default(std::vector<std::string>{}))
          .object_only();
  return record;
}

inline const auto& json_record(json::As<About>) {
  static const auto record = json::Record<About>("About", json::field("title", &About::title)).object_only();
  return record;
}

inline const auto& json_record(json::As<LookupRow>) {
  // lookup_body writes the keys in the order given here, so moving a field changes the request
  // text.
  static const auto record =
      json::Record<LookupRow>("LookupRow", json::field("artist_name", &LookupRow::artist_name),
                              json::field("release_name", &LookupRow::release_name),
                              json::field("track_name", &LookupRow::track_name))
          .object_only();
  return record;
}

namespace {

// The reader names a string it did not expect by quoting it; inside a token answer that
// string may be a token, so only its kind is told.
Error without_quoted_strings(const Error& error) {
  // An error that did not come from the JSON reader has no known form to edit, so a fixed sentence
  // replaces it whole.
  const json::ReadError* read = json::read_error(error);
  if (read == nullptr) return Error("the token answer could not be read");
  json::ReadError told = *read;
  if (told.kind == json::ErrorKind::type || told.kind == json::ErrorKind::value) {
    const std::size_t colon = told.message.find(": ");
    // The search runs from the end because the quoted string may itself hold ", expected ". A
    // message like `x: string "abc", expected u64` becomes `x: a string, expected u64`.
    const std::size_t expected = told.message.rfind(", expected ");
    if (colon != std::string::npos && expected != std::string::npos && expected > colon) {
      const std::string found = told.message.substr(colon + 2, expected - colon - 2);
      if (found.starts_with("string")) {
        told.message = told.message.substr(0, colon + 2) + "a string" + told.message.substr(expected);
      }
    }
  } else if (told.kind != json::ErrorKind::missing_key && told.kind != json::ErrorKind::duplicate_key &&
             told.kind != json::ErrorKind::syntax) {
    // Kinds not named above lose their message altogether; missing keys, duplicate keys and syntax
    // errors keep theirs.
    told.message = "unexpected content";
  }
  // Just the message was changed in the copy, so the kind and whatever else the reader recorded go
  // through as they were.
  return json::make_read_error(std::move(told));
}

}  // namespace

Result<Answer> read_answer(std::string_view body) {
  auto answer = json::parse<Answer>(body);
  if (!answer.ok()) return without_quoted_strings(answer.error());
  return answer;
}

Refusal read_refusal(std::string_view body) {
  auto refusal = json::parse<Refusal>(body);
  if (!refusal.ok()) return Refusal{};
  return std::move(refusal).value();
}

ErrorFacts read_error_facts(std::string_view body) {
  ErrorFacts facts;
  auto value = json::parse_value(body);
  if (!value.ok()) return facts;
  const json::Value& error = (*value)["error"];
  // The nested reason wins: {"error":{"reason":"A"},"reason":"B"} gives A. The top-level one is
  // asked only when the nested one is not a string. The texts are copied because `value` ends with
  // this function.
  if (auto reason = error["reason"].as_string()) {
    facts.reason = std::string(*reason);
  } else if (auto top = (*value)["reason"].as_string()) {
    facts.reason = std::string(*top);
  }
  // Unlike the reason, the message has no top-level fallback.
  if (auto message = error["message"].as_string()) facts.message = std::string(*message);
  return facts;
}

std::optional<Hit> list_song_hit(const ListSong& entry) {
  const json::Value* taken = nullptr;
  // An absent key and a null count the same, so {"item":null,"track":{...}} takes the track.
  // `taken` points into `entry` and copies nothing.
  if (entry.item && !entry.item->is_null()) {
    taken = &*entry.item;
  } else if (entry.track && !entry.track->is_null()) {
    taken = &*entry.track;
  }
  if (taken == nullptr) return std::nullopt;
  auto hit = json::read<Hit>(*taken);
  if (!hit.ok()) return std::nullopt;
  return std::move(hit).value();
}

// These errors go out as the reader worded them and may quote strings from the body, unlike those
// of read_answer.
Result<Players> read_players(std::string_view body) { return json::parse<Players>(body); }
Result<Lists> read_lists(std::string_view body) { return json::parse<Lists>(body); }
Result<ListSongs> read_list_songs(std::string_view body) { return json::parse<ListSongs>(body); }
Result<Hits> read_hits(std::string_view body) { return json::parse<Hits>(body); }

// append_string adds the quotes and escapes, so a uri holding a quote, a"b, stays one string in
// the array: "a\"b".
std::string play_body(std::string_view uri) {
  std::string out = "{\"position_ms\":0,\"uris\":[";
  json::append_string(out, uri);
  out += "]}";
  return out;
}

Result<CataloguePage> read_catalogue_page(std::string_view body) { return json::parse<CataloguePage>(body); }
Result<Found> read_found(std::string_view body) { return json::parse<Found>(body); }
// This body is an array at the top level; a single object, even a well-formed Match, is refused.
Result<std::vector<Match>> read_matches(std::string_view body) { return json::parse<std::vector<Match>>(body); }
Result<About> read_about(std::string_view body) { return json::parse<About>(body); }

std::string lookup_body(const std::vector<LookupRow>& rows) { return json::file_text(rows); }

}  // namespace lvx
