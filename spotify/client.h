#pragma once
// The Spotify client: Web API requests on behalf of the host's own account, its tokens
// in the credential store, the sign-in through the browser, and the search without an
// account.
//
// Thread contract: one instance, shared by reference, used from any thread at once.
// `inner_` guards the access token, a refresh token not yet saved and the chosen device;
// it is held across a token refresh (so concurrent callers wait for one refresh), while
// the refresh token is deleted at sign-out and while the sign-in saves its entries,
// never while a Web API request is in flight. The three flags are atomics; signed_in_
// changes only with `inner_` held.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http.h"
#include "platform/platform.h"
#include "spotify/api/spotify_api.h"
#include "spotify/records.h"

namespace lvx {

// Where the services are. The open search's catalogue and id lookup have no known
// public address: while either is empty the search without an account reports itself
// unavailable.
struct SpotifyServices {
  std::string accounts = "https://accounts.spotify.com";
  std::string web_api = "https://api.spotify.com";  // the Web API base is this and "/v1"
  std::string catalogue;
  std::string lookup;
  // Where the open site's oEmbed API is asked.
  std::string open_site = "https://open.spotify.com";
  // The prefix of pasted track links and of the link sent to oEmbed; always https, and
  // kept apart from open_site so tests can move the API without changing links.
  std::string open_site_links = "https://open.spotify.com";
  // The sign-in listens here first; the host registers this port with their Spotify
  // application. Tests move it so parallel runs do not fight over it.
  std::uint16_t sign_in_port = 8888;
};

struct SpotifyClientOptions {
  SpotifyServices services;
  // The agent of the Web API and the accounts service; null: libcurl with the system's
  // certificate store.
  std::shared_ptr<HttpClient> http;
  // Makes the agent of one open search or oEmbed call; null: a new libcurl client.
  std::function<std::shared_ptr<HttpClient>()> open_search_agent;
};

inline constexpr std::string_view kSignInScope =
    "user-read-playback-state user-modify-playback-state playlist-read-private playlist-read-collaborative";
inline constexpr std::string_view kOpenSearchUserAgent = "LorvaneVudev/0.4.0";

// What a token request that succeeded gives.
struct TokenGrant {
  std::string access_token;
  MonoTime expiry;
  std::optional<std::string> refresh_token;
};

// What the browser's return gives, with what the exchange needs again.
struct AuthorizationCode {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

// A failure of the HTTP client or of reading an answer: Unreachable when the network
// failed (time-out, unknown host, refused connection, broken connection), else Other
// with the failure's own text.
SpotifyError transport_error(const Error& error);

// The SpotifyError of a Web API answer outside 200..299.
SpotifyError api_error(std::uint16_t status, std::optional<std::uint64_t> retry_after, std::string_view body);

// "application/x-www-form-urlencoded" as browsers write it: blanks become "+".
std::string form_encode(std::string_view text);

class WebSpotifyClient final : public SpotifyClient, public SpotifyAccount {
 public:
  WebSpotifyClient(Platform platform, SpotifyClientOptions options);
  // Saves a refresh token that is still waiting to be saved.
  ~WebSpotifyClient() override;
  WebSpotifyClient(const WebSpotifyClient&) = delete;
  WebSpotifyClient& operator=(const WebSpotifyClient&) = delete;

  // --- state -------------------------------------------------------------------------
  bool is_signed_in() const override;
  bool is_signing_in() const override;
  void cancel_sign_in() override;
  // A failed read of the store counts as no Client ID.
  bool has_client_id() const override;

  // Blocks for the whole sign-in: up to 300 s waiting for the browser, then the token
  // exchange. `client_id` none: the stored one.
  Status sign_in(std::optional<std::string_view> client_id) override;
  Status sign_out() override;
  // For the shutdown: saves a refresh token the service rotated and that could not be
  // saved yet, so the next start is still signed in.
  void save_before_exit();

  // --- playback ----------------------------------------------------------------------
  Status web_play(std::string_view uri) override;
  Status web_resume() override;
  Status web_pause() override;
  Status web_seek(std::uint64_t position_ms) override;
  Result<std::string> find_device();
  Result<std::string> cached_device();

  // --- songs -------------------------------------------------------------------------
  Result<std::vector<Song>> web_search(std::string_view words) override;
  Result<std::vector<Playlist>> web_playlists() override;
  Result<PlaylistPage> web_playlist_tracks(std::string_view playlist_id, std::uint64_t page) override;
  Result<std::vector<Song>> open_search(std::string_view words) override;
  Result<Song> oembed_song(std::string_view track_id) override;

  // --- building blocks, public for their tests ----------------------------------------
  Status player_command(std::string_view command, HttpPairs query, std::optional<std::string> json_body);
  // "Bearer " and a usable access token, refreshed when the cached one ran out.
  Result<std::string> access_token();
  // After a 401: drops the cached token if it is still the one that was sent.
  void forget_access_token(std::string_view sent_header);
  Result<TokenGrant> token_request(const HttpPairs& form);
  Result<AuthorizationCode> loopback_sign_in(std::string_view client_id);
  const SpotifyServices& services() const { return services_; }

 private:
  struct Access {
    std::string token;
    MonoTime expiry;
  };

  // The request rule: token, one retry after 401, errors classified; a 2xx answer back.
  Result<HttpResponse> web_request(HttpMethod method, std::string_view path, HttpPairs query, HttpBody body);
  // Called with inner_ held.
  void save_pending_refresh_token();
  void forget_sign_in();  // inner_ held
  std::string computer_name() const;

  Result<std::optional<std::string>> read_secret(std::string_view user) const;
  Status write_secret(std::string_view user, std::string_view value);
  Status delete_secret(std::string_view user);

  std::shared_ptr<HttpClient> open_agent() const;
  Result<std::vector<std::optional<std::string>>> lookup_spotify_ids(HttpClient& agent,
                                                                     const std::vector<const Found*>& songs,
                                                                     const std::vector<std::string>& artists);

  Platform platform_;
  SpotifyServices services_;
  std::shared_ptr<HttpClient> agent_;
  std::function<std::shared_ptr<HttpClient>()> open_agent_maker_;

  mutable std::mutex inner_;
  std::optional<Access> access_;                      // guarded by inner_
  std::optional<std::string> pending_refresh_token_;  // guarded by inner_
  std::optional<std::string> device_id_;              // guarded by inner_
  std::atomic<bool> signed_in_{false};
  std::atomic<bool> signing_in_{false};
  std::atomic<bool> cancel_{false};
};

// The client the Host keeps; signed in when a refresh token is stored. Never fails.
std::shared_ptr<WebSpotifyClient> spotify_client_new(Platform platform, SpotifyClientOptions options = {});

}  // namespace lvx
