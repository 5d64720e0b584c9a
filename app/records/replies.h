#pragma once
// The replies of the commands that answer with a record or a list, and the event
// payloads. Each is compact text written straight into one buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "app/records/past.h"
#include "app/records/problems.h"
#include "common/json.h"
#include "spotify/api/spotify_api.h"

namespace lvx {

struct Devices {
  std::vector<std::string> outputs;
  std::vector<std::string> microphones;

  friend bool operator==(const Devices&, const Devices&) = default;
};

// One row of the past parties as the commands list them.
struct PastPartyRow {
  std::uint64_t opened = 0;
  Recap recap;
  std::uint64_t photos = 0;

  friend bool operator==(const PastPartyRow&, const PastPartyRow&) = default;
};

// A song found by a search or listed in a playlist, with what the lyrics service has.
struct SongHit {
  Song song;
  LyricsState lyrics = LyricsState::Looking;

  friend bool operator==(const SongHit&, const SongHit&) = default;
};

const json::Record<Devices>& json_record(json::As<Devices>);
const json::Record<PastPartyRow>& json_record(json::As<PastPartyRow>);
const json::Record<Playlist>& json_record(json::As<Playlist>);

// The six keys of a song at the start of a hit object.
void write_song_fields(json::Output& out, const Song& song);

std::string write_devices(const Devices& devices);
std::string write_past_parties(const std::vector<PastPartyRow>& rows);
std::string write_search_hits(const std::vector<SongHit>& hits);
std::string write_playlists(const std::vector<Playlist>& playlists);
// [hits, whether a further page exists]
std::string write_playlist_songs(const std::vector<SongHit>& hits, bool more);
// The "reaction" event: the word as a bare JSON string.
std::string write_reaction(ReactionKind kind);

// The n-th Spotify failure is the n-th problem, its seconds or text as the detail.
Problem problem_from_spotify(const SpotifyError& error);

}  // namespace lvx

namespace lvx::json {

template <>
struct Codec<SongHit> {
  static void write(Output& out, const SongHit& hit);
};

}  // namespace lvx::json
