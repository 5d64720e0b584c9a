#pragma once
// What the Spotify client hands to the rest of the program, and the interface the party
// host calls. No network and no platform here: the client in spotify/ implements the
// interface, tests of the party host implement it with a fake.
//
// Thread contract: every member of SpotifyClient may be called from any thread at once.
// is_signed_in and is_signing_in take no lock and send nothing (the view asks every 100 ms).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lvx {

// One playable track.
struct Song {
  std::string uri;          // "spotify:track:" and the track id
  std::string title;
  std::string artist;       // every artist in order, joined by ", "
  std::string lead_artist;  // the first artist; empty when none is listed
  std::string album;        // empty where the source gives none
  std::uint64_t length_ms = 0;

  friend bool operator==(const Song&, const Song&) = default;
};

// One of the host's playlists.
struct Playlist {
  std::string id;  // as web_playlist_tracks takes it
  std::string name;
  std::uint64_t songs = 0;

  friend bool operator==(const Playlist&, const Playlist&) = default;
};

// One page of a playlist's songs; `more` is true when the service has a further page.
// A page may hold no songs while more is still true.
struct PlaylistPage {
  std::vector<Song> songs;
  bool more = false;

  friend bool operator==(const PlaylistPage&, const PlaylistPage&) = default;
};

// The client's failures. The order is fixed: the n-th code is reported to the pages as
// the n-th Problem code, with `seconds` or `text` as its detail.
struct SpotifyError {
  enum class Code : std::uint8_t {
    NotSignedIn,
    UnknownClientId,
    SignInCancelled,
    QuotaUsedUp,
    Wait,     // seconds
    Refused,  // text
    NoDevice,
    Unreachable,
    Other,  // text
  };

  Code code = Code::Other;
  std::uint64_t seconds = 0;  // only for Wait
  std::string text;           // only for Refused and Other

  static SpotifyError of(Code code) { return SpotifyError{code, 0, {}}; }
  static SpotifyError wait(std::uint64_t seconds) { return SpotifyError{Code::Wait, seconds, {}}; }
  static SpotifyError refused(std::string text) { return SpotifyError{Code::Refused, 0, std::move(text)}; }
  static SpotifyError other(std::string text) { return SpotifyError{Code::Other, 0, std::move(text)}; }

  friend bool operator==(const SpotifyError&, const SpotifyError&) = default;
};
inline constexpr int kSpotifyErrorCount = 9;

// For test failures: the code's position and the display text.
void PrintTo(const SpotifyError& error, std::ostream* out);

// The text used in log lines ("Spotify asks us to wait 30 s").
std::string spotify_error_text(const SpotifyError& error);

// An Error whose text is the display text and whose payload is the SpotifyError, so
// spotify_error_of finds it under any context added later.
Error spotify_error(SpotifyError error);

// The SpotifyError an error carries; an error from elsewhere becomes Other with its chain.
SpotifyError spotify_error_of(const Error& error);

// The track id (22 ASCII letters and digits) that a pasted text names: "spotify:track:ID"
// or a track link of the open site under `link_prefix` (always https, e.g.
// "https://open.spotify.com"), with or without a language segment ("intl-de/").
std::optional<std::string> parse_track_link(std::string_view text,
                                            std::string_view link_prefix = "https://open.spotify.com");

// Exactly 22 ASCII letters or digits.
bool is_track_id(std::string_view text);

class SpotifyClient {
 public:
  virtual ~SpotifyClient() = default;

  // Always false while LVX_NO_ACCOUNT is set (to any value, the empty one included).
  virtual bool is_signed_in() const = 0;
  virtual bool is_signing_in() const = 0;
  // Asks a running sign-in to give up; harmless when none runs.
  virtual void cancel_sign_in() = 0;

  // Plays that one song from its start on this computer's Spotify device.
  // A uri not beginning "spotify:track:" fails with Other "that is not a song".
  virtual Result<void> web_play(std::string_view uri) = 0;
  virtual Result<void> web_pause() = 0;
  virtual Result<void> web_seek(std::uint64_t position_ms) = 0;

  // At most 10 songs, in the service's order.
  virtual Result<std::vector<Song>> web_search(std::string_view words) = 0;
  virtual Result<std::vector<Playlist>> web_playlists() = 0;
  // Page 0 is the first; 20 entries a page.
  virtual Result<PlaylistPage> web_playlist_tracks(std::string_view playlist_id, std::uint64_t page) = 0;

  // Without an account: songs with no two of the same uri.
  virtual Result<std::vector<Song>> open_search(std::string_view words) = 0;
  // The song of a track id from parse_track_link: artist "From Spotify", no album, length 0.
  virtual Result<Song> oembed_song(std::string_view track_id) = 0;
};

// The host's own account, which only the commands use: the sign-in and sign-out, whether a
// Client ID is stored, and resuming where the player stopped. Same thread contract as
// SpotifyClient; sign_in blocks for the whole sign-in.
class SpotifyAccount {
 public:
  virtual ~SpotifyAccount() = default;

  // `client_id` none: the stored one.
  virtual Status sign_in(std::optional<std::string_view> client_id) = 0;
  virtual Status sign_out() = 0;
  // A failed read of the store counts as no Client ID.
  virtual bool has_client_id() const = 0;
  virtual Status web_resume() = 0;
};

}  // namespace lvx
