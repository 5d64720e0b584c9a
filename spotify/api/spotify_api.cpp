/*
 * Turns the client's failures into display texts and general Errors and back, and picks the track
 * id out of pasted text. spotify_error keeps the typed failure as payload beside its text, which
 * is what lets spotify_error_of return it unchanged. parse_track_link reduces both link forms to a
 * bare id, and is_track_id has the last word on it.
 */
#include "spotify/api/spotify_api.h"

#include "common/text.h"

namespace lvx {
std::string spotify_error_text(const SpotifyError& error) {
  using Code = SpotifyError::Code;
  switch (error.code) {
    case Code::NotSignedIn: return "not signed in to Spotify";
    case Code::UnknownClientId: return "Spotify does not know this Client ID";
    case Code::SignInCancelled: return "the sign in was cancelled or took too long";
    case Code::QuotaUsedUp: return "the Spotify quota is used up";
    case Code::Wait: return "Spotify asks us to wait " + std::to_string(error.seconds) + " s";
    case Code::Refused: return "Spotify refused: " + error.text;
    case Code::NoDevice: return "no Spotify app is open on this computer";
    case Code::Unreachable: return "Spotify can't be reached";
    case Code::Other: return error.text;
  }
  // Reached only by a code outside the enum, such as one cast from a number.
  return error.text;
}

Error spotify_error(SpotifyError error) {
  // The text must be made before the error is moved into the payload.
  std::string text = spotify_error_text(error);
  return Error(std::move(text)).with_payload(std::move(error));
}

void PrintTo(const SpotifyError& error, std::ostream* out) {
  *out << "SpotifyError#" << static_cast<int>(error.code) << "(" << spotify_error_text(error) << ")";
}

SpotifyError spotify_error_of(const Error& error) {
  if (const SpotifyError* found = error.payload<SpotifyError>()) return *found;
  return SpotifyError::other(error.text());
}

bool is_track_id(std::string_view text) {
  // Counts bytes, so a non-ASCII letter takes up more than one of the 22.
  if (text.size() != 22) return false;
  for (const char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

std::optional<std::string> parse_track_link(std::string_view text, std::string_view link_prefix) {
  constexpr std::string_view kUriPrefix = "spotify:track:";
  text = trim_white_space(text);
  // 14 is the length of "spotify:track:"; a text of just that passes here and fails later on its
  // empty id.
  if (text.size() < 14) return std::nullopt;
  std::string_view id;
  if (text.starts_with(kUriPrefix)) {
    id = text.substr(kUriPrefix.size());
  } else {
    // The slash must follow the prefix directly, or a longer host name that merely begins with it
    // would match. The size test comes first so that the index stays in range.
    if (link_prefix.empty() || !text.starts_with(link_prefix) || text.size() == link_prefix.size() ||
        text[link_prefix.size()] != '/') {
      return std::nullopt;
    }
    std::string_view rest = text.substr(link_prefix.size() + 1);
    if (rest.starts_with("intl-")) {
      const std::size_t slash = rest.find('/');
      // With no slash after the language segment the rest becomes empty and fails the "track/"
      // test below.
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (!rest.starts_with("track/")) return std::nullopt;
    id = rest.substr(6);
  }
  // Drops a query, fragment or trailing path: "ID?si=abc" and "ID/" both leave "ID".
  if (const std::size_t cut = id.find_first_of("?/#"); cut != std::string_view::npos) id = id.substr(0, cut);
  id = trim_white_space(id);
  if (!is_track_id(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace lvx
