/*
 * Turns the answers of commands into compact JSON text and Spotify failures into the problems
 * shown to the user. Plain records are described once by a table of keys and members, while a song
 * hit is written by hand because its song's keys and its lyrics word share one object. The write
 * functions pass through one helper, except the page of playlist songs, whose array mixes types.
 */
#include "app/records/replies.h"

namespace lvx {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The fields are written in the order given here.
const json::Record<Devices>& json_record(json::As<Devices>) {
  static const json::Record<Devices> record("Devices",  //
      json::field("outputs", &Devices::outputs),       //
      json::field("microphones", &Devices::microphones));
  return record;
}

const json::Record<PastPartyRow>& json_record(json::As<PastPartyRow>) {
  static const json::Record<PastPartyRow> record("PastPartyRow",  //
      json::field("opened", &PastPartyRow::opened),              //
      json::field("recap", &PastPartyRow::recap),                //
      json::field("photos", &PastPartyRow::photos));
  return record;
}

const json::Record<Playlist>& json_record(json::As<Playlist>) {
  static const json::Record<Playlist> record("Playlist",  //
      json::field("id", &Playlist::id),                  //
      json::field("name", &Playlist::name),              //
      json::field("songs", &Playlist::songs));
  return record;
}

// Writes members only: the caller opens the object before and closes it after, and can add further
// keys in between.
void write_song_fields(json::Output& out, const Song& song) {
  out.key("uri");
  out.string(song.uri);
  out.key("title");
  out.string(song.title);
  out.key("artist");
  out.string(song.artist);
  out.key("leadArtist");
  out.string(song.lead_artist);
  out.key("album");
  out.string(song.album);
  out.key("lengthMs");
  out.unsigned_integer(song.length_ms);
}

namespace {

template <class T>
std::string compact(const T& value) {
  std::string text;
  text.reserve(128);
  json::write_compact(text, value);
  return text;
}

}  // namespace

std::string write_devices(const Devices& devices) { return compact(devices); }
std::string write_past_parties(const std::vector<PastPartyRow>& rows) { return compact(rows); }
std::string write_search_hits(const std::vector<SongHit>& hits) { return compact(hits); }
std::string write_playlists(const std::vector<Playlist>& playlists) { return compact(playlists); }

// Built by hand since the list and the flag are of different types: one hit and a further page
// give [[{...}],true].
std::string write_playlist_songs(const std::vector<SongHit>& hits, bool more) {
  std::string text;
  text.reserve(128);
  json::TextOutput out(text, json::Layout::compact);
  out.begin_array();
  json::write(out, hits);
  out.boolean(more);
  out.end_array();
  return text;
}

std::string write_reaction(ReactionKind kind) { return compact(kind); }

// The cast works by position alone, so both enums must keep the same order; a case added to or
// moved in just one shifts the codes. Seconds and text are copied only for the cases that carry
// them and otherwise stay 0 and empty, which keeps the result equal to Problem::of.
Problem problem_from_spotify(const SpotifyError& error) {
  Problem problem;
  problem.code = static_cast<Problem::Code>(static_cast<std::uint8_t>(error.code));
  if (error.code == SpotifyError::Code::Wait) problem.seconds = error.seconds;
  if (error.code == SpotifyError::Code::Refused || error.code == SpotifyError::Code::Other) problem.text = error.text;
  return problem;
}

}  // namespace lvx

namespace lvx::json {

// The lyrics word comes after the six song keys, in the same object.
void Codec<SongHit>::write(Output& out, const SongHit& hit) {
  out.begin_object();
  write_song_fields(out, hit.song);
  out.key("lyrics");
  out.string(word(hit.lyrics));
  out.end_object();
}

}  // namespace lvx::json
