#include "spotify/api/spotify_api.h"

#include <array>

namespace lvx {
namespace {

// Unicode White_Space, as pasted text may carry any of it (a no-break space from a
// chat program, a line break from a copy).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `at`; 0xFFFFFFFF for an ill-formed byte.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (need == 0 || at + need > text.size()) return 0xFFFFFFFF;
  char32_t c = b0 & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return 0xFFFFFFFF;
    c = (c << 6) | (b & 0x3F);
  }
  length = need;
  return c;
}

// The length of the white space that ends the text.
std::size_t trailing_white(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t length = 0;
    const char32_t c = decode_at(text, start, length);
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    const char32_t c = decode_at(text, start, length);
    if (!is_white_space(c)) break;
    start += length;
  }
  text.remove_prefix(start);
  text.remove_suffix(trailing_white(text));
  return text;
}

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
  return error.text;
}

Error spotify_error(SpotifyError error) {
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
  if (text.size() < 14) return std::nullopt;
  std::string_view id;
  if (text.starts_with(kUriPrefix)) {
    id = text.substr(kUriPrefix.size());
  } else {
    if (link_prefix.empty() || !text.starts_with(link_prefix) || text.size() == link_prefix.size() ||
        text[link_prefix.size()] != '/') {
      return std::nullopt;
    }
    std::string_view rest = text.substr(link_prefix.size() + 1);
    if (rest.starts_with("intl-")) {
      const std::size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (!rest.starts_with("track/")) return std::nullopt;
    id = rest.substr(6);
  }
  if (const std::size_t cut = id.find_first_of("?/#"); cut != std::string_view::npos) id = id.substr(0, cut);
  id = trim_white_space(id);
  if (!is_track_id(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace lvx
