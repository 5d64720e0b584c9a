/*
 * Checks link parsing and the error texts and round trip of the Spotify interface, without network
 * or client. The parsing tests run tables or single calls through parse_track_link; the error
 * tests also tie the order of the codes to the texts and to kSpotifyErrorCount, because the pages
 * depend on that order.
 */
#include "spotify/api/spotify_api.h"

#include <gtest/gtest.h>

namespace lvx {
namespace {

// 22 letters and digits, so it passes is_track_id; the wrong ids below are made by shortening,
// lengthening or altering it.
constexpr const char* kId = "4uLU6hMCjMI75M1A2tKUQC";

TEST(ParseTrackLink, EveryLinkForm) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // A std::string, so that + can join it to the literals in the table.
  const std::string id = kId;
  const Case cases[] = {
      {"spotify:track:" + id, id},
      {"spotify:track:" + id + "?si=abc", id},
      {"  spotify:track:" + id + "\n", id},
      {"\u00a0spotify:track:" + id + "\u3000", id},
      {"https://open.spotify.com/track/" + id, id},
      {"https://open.spotify.com/track/" + id + "?si=1a2b", id},
      {"https://open.spotify.com/track/" + id + "/", id},
      {"https://open.spotify.com/track/" + id + "#t=10", id},
      {"https://open.spotify.com/intl-de/track/" + id, id},
      {"https://open.spotify.com/intl-pt-BR/track/" + id + "?si=x", id},
      // Not a track, or not the open site's https address.
      {"https://open.spotify.com/album/" + id, std::nullopt},
      {"https://open.spotify.com/embed/track/" + id, std::nullopt},
      {"http://open.spotify.com/track/" + id, std::nullopt},
      {"https://open.spotify.com.evil.example/track/" + id, std::nullopt},
      {"https://open.spotify.comtrack/" + id, std::nullopt},
      {"https://open.spotify.com/intl-de", std::nullopt},
      {"spotify:album:" + id, std::nullopt},
      {"spotify:episode:" + id, std::nullopt},
      // Wrong ids.
      {"spotify:track:" + id.substr(0, 21), std::nullopt},
      {"spotify:track:" + id + "A", std::nullopt},
      {"spotify:track:4uLU6hMCjMI75M1A2tKU\u00e9", std::nullopt},
      {"spotify:track:4uLU6hMCjMI75M1A2t-UQC", std::nullopt},
      {"https://open.spotify.com/track/" + id.substr(0, 21), std::nullopt},
      // Too short to hold anything: 13 bytes.
      {"spotify:track", std::nullopt},
      {"", std::nullopt},
      {"  love songs  ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The pasted text is printed on failure, as the table's rows have no names.
    EXPECT_EQ(parse_track_link(c.text), c.id) << c.text;
  }
}

TEST(ParseTrackLink, FollowsTheConfiguredPrefix) {
  const std::string id = kId;
  EXPECT_EQ(parse_track_link("https://open.example/track/" + id, "https://open.example"), id);
  // A given prefix replaces the default one, so the usual site is no longer accepted.
  EXPECT_EQ(parse_track_link("https://open.spotify.com/track/" + id, "https://open.example"), std::nullopt);
  // Without a prefix only the uri form is recognised.
  EXPECT_EQ(parse_track_link("spotify:track:" + id, ""), id);
}

TEST(SpotifyError, DisplayTexts) {
  using Code = SpotifyError::Code;
  const std::pair<SpotifyError, std::string> cases[] = {
      {SpotifyError::of(Code::NotSignedIn), "not signed in to Spotify"},
      {SpotifyError::of(Code::UnknownClientId), "Spotify does not know this Client ID"},
      {SpotifyError::of(Code::SignInCancelled), "the sign in was cancelled or took too long"},
      {SpotifyError::of(Code::QuotaUsedUp), "the Spotify quota is used up"},
      {SpotifyError::wait(30), "Spotify asks us to wait 30 s"},
      {SpotifyError::refused("404 gone"), "Spotify refused: 404 gone"},
      {SpotifyError::of(Code::NoDevice), "no Spotify app is open on this computer"},
      {SpotifyError::of(Code::Unreachable), "Spotify can't be reached"},
      {SpotifyError::other("that is not a song"), "that is not a song"},
  };
  int position = 0;
  for (const auto& [error, text] : cases) {
    // The position is what the pages see as the Problem code.
    EXPECT_EQ(static_cast<int>(error.code), position++);
    EXPECT_EQ(spotify_error_text(error), text);
  }
  // Nine rows leave position at 9, so a row added without raising the count, or the reverse, fails
  // here.
  EXPECT_EQ(position, kSpotifyErrorCount);
}

TEST(SpotifyError, TravelsInsideAnErrorUnderContexts) {
  // The context goes in front of the text, while the payload stays reachable beneath it.
  const Error error = spotify_error(SpotifyError::wait(7)).with_context("could not search");
  EXPECT_EQ(error.text(), "could not search: Spotify asks us to wait 7 s");
  EXPECT_EQ(spotify_error_of(error), SpotifyError::wait(7));
  // Without a payload the whole chain, contexts included, becomes the text of Other.
  EXPECT_EQ(spotify_error_of(Error("disk full").with_context("saving")), SpotifyError::other("saving: disk full"));
}

}  // namespace
}  // namespace lvx
