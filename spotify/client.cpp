/*
 * Signs the account in, keeps its tokens fresh, sends its Web API requests and searches songs
 * without an account. Account requests go through web_request, which takes its header from
 * access_token; that hands out the cached token or trades the refresh token for a new one through
 * token_request. sign_in obtains the first tokens, using the code that loopback_sign_in gets from
 * the browser. open_search and oembed_song need no token: they send through open_send with an
 * agent of their own. access_token and the device methods lock inner_ themselves, so they and
 * web_request must not be called with it held.
 */
#include "spotify/client.h"

#include <array>
#include <exception>
#include <thread>

#include "common/crypto.h"
#include "common/log.h"
#include "common/text.h"
#include "spotify/failures.h"
#include "spotify/loopback.h"

namespace lvx {
namespace {

using Code = SpotifyError::Code;
using namespace std::chrono_literals;

constexpr Millis kWebTimeout = 10s;
constexpr Millis kOpenSearchTimeout = 8s;
constexpr std::string_view kTrackUriPrefix = "spotify:track:";

Error fail(SpotifyError error) { return spotify_error(std::move(error)); }
Error fail(Code code) { return spotify_error(SpotifyError::of(code)); }

// A store failure; its text names the store's trouble, never a secret.
Error store_error(const Error& error) {
  // The text of an unreadable entry is replaced by a fixed phrase; other store failures keep their
  // own words.
  const std::string detail = secret_problem(error) == SecretProblem::Unreadable ? "an unreadable entry" : error.text();
  return fail(SpotifyError::other("the password store said: " + detail));
}

// Exactly 32 hexadecimal digits in either case. sign_in trims the typed text first and checks it
// here before a browser opens.
bool is_client_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The id is put into a request path without escaping, so letters and digits alone are let through;
// a "/" or "?" would change which address is asked.
bool is_playlist_id(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

bool is_track_uri(std::string_view uri) { return uri.size() >= 14 && uri.starts_with(kTrackUriPrefix); }

// The instant the token stops being used: a minute before the stated lifetime ends.
// Lifetimes beyond any real one are capped so the instant cannot overflow.
MonoTime token_expiry(MonoTime now, std::uint64_t expires_in) {
  // Ten years, 315360000 seconds. The cap is applied before the conversion to a signed count, so a
  // huge value cannot turn negative.
  constexpr std::uint64_t kLongest = 10ULL * 365 * 24 * 3600;
  // The subtraction below is unsigned and would wrap for less than 60. Returning now makes the
  // token count as expired at the next access_token call, while a lifetime of 3600 gives now plus
  // 3540 seconds.
  if (expires_in <= 60) return now;
  return now + std::chrono::seconds(static_cast<std::int64_t>(std::min(expires_in, kLongest) - 60));
}

std::string joined_names(const std::vector<Named>& names) {
  std::string out;
  for (const auto& named : names) {
    if (!out.empty()) out += ", ";
    out += named.name;
  }
  return out;
}

// Takes the hit by value so its strings can be moved out. With artists A and B, artist becomes "A,
// B" and lead_artist "A"; with no artists both are empty.
Song hit_to_song(Hit hit) {
  Song song;
  song.uri = std::move(hit.uri);
  song.title = std::move(hit.name);
  song.artist = joined_names(hit.artists);
  song.lead_artist = hit.artists.empty() ? std::string() : hit.artists.front().name;
  song.album = std::move(hit.album.name);
  song.length_ms = hit.duration_ms;
  return song;
}

std::string found_artists(const Found& found) {
  return found.contributors.empty() ? found.artist.name : joined_names(found.contributors);
}

// The caller supplies the artist text because the two lookups of open_search differ in it: the
// lead name alone, or all contributors joined. lead_artist is the lead name in both cases. The
// duration is turned from seconds into milliseconds, so 215 becomes 215000.
Song found_to_song(const Found& found, std::string_view track_id, std::string artist) {
  Song song;
  song.uri = std::string(kTrackUriPrefix) + std::string(track_id);
  song.title = found.title;
  song.artist = std::move(artist);
  song.lead_artist = found.artist.name;
  song.album = found.album.title;
  // A length no song has saturates instead of wrapping.
  song.length_ms = found.duration > UINT64_MAX / 1000 ? UINT64_MAX : found.duration * 1000;
  return song;
}

// Takes the first id that is_track_id accepts and passes over the others, so one malformed id does
// not lose the song.
std::optional<std::string> first_track_id(const Match& match) {
  for (const auto& id : match.spotify_track_ids) {
    if (is_track_id(id)) return id;
  }
  return std::nullopt;
}

// One request of the open search: an answer of 400 or above counts as a failure.
Result<HttpResponse> open_send(HttpClient& agent, HttpRequest request) {
  // Set here so that the catalogue, lookup, detail and oEmbed requests share one time-out and one
  // User-Agent.
  request.timeout = kOpenSearchTimeout;
  request.header("User-Agent", std::string(kOpenSearchUserAgent));
  auto answer = agent.send(request);
  if (!answer.ok()) return fail(transport_error(answer.error()));
  if (answer->status >= 400) return fail(SpotifyError::other("the service answered " + status_text(answer->status)));
  return answer;
}

template <class T>
Result<T> read_or_transport_error(Result<T> read) {
  if (!read.ok()) return fail(transport_error(read.error()));
  return read;
}

}  // namespace

SpotifyError transport_error(const Error& error) {
  // An error that already carries a SpotifyError passes through unchanged, so wrapping it a second
  // time keeps its code. This has to come before the other checks, which would reduce it to
  // Unreachable or plain text.
  if (const SpotifyError* already = error.payload<SpotifyError>()) return *already;
  if (const auto kind = http_failure_kind(error)) {
    switch (*kind) {
      case HttpFailureKind::Timeout:
      case HttpFailureKind::Resolve:
      case HttpFailureKind::Connect:
      case HttpFailureKind::Io:
        return SpotifyError::of(Code::Unreachable);
      default:
        break;
    }
  }
  return SpotifyError::other(error.text());
}

SpotifyError api_error(std::uint16_t status, std::optional<std::uint64_t> retry_after, std::string_view body) {
  const ErrorFacts facts = read_error_facts(body);
  // These views point into facts, which therefore has to live until web_api_failure has returned.
  std::optional<std::string_view> reason, message;
  if (facts.reason) reason = *facts.reason;
  if (facts.message) message = *facts.message;
  return web_api_failure(status, retry_after, reason, message);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The shift below needs an unsigned value: where char is signed, a byte above 0x7F would be
    // negative and index outside kHex. The letter é, bytes C3 A9 in UTF-8, becomes "%C3%A9", and
    // ":" becomes "%3A".
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (keep) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

WebSpotifyClient::WebSpotifyClient(Platform platform, SpotifyClientOptions options)
    : platform_(platform),
      services_(std::move(options.services)),
      agent_(options.http ? std::move(options.http) : std::make_shared<CurlHttpClient>()),
      open_agent_maker_(std::move(options.open_search_agent)) {
  // A store that cannot be read counts as signed out here. access_token does not consult this flag
  // and reads the store again, so a later request can still succeed.
  auto stored = read_secret(kSecretSpotifyRefreshToken);
  signed_in_.store(stored.ok() && stored->has_value());
}

WebSpotifyClient::~WebSpotifyClient() { save_before_exit(); }

bool WebSpotifyClient::is_signed_in() const {
  // The variable changes this answer alone; access_token and the requests do not look at it.
  if (platform_.env.get("LVX_NO_ACCOUNT")) return false;
  return signed_in_.load();
}

bool WebSpotifyClient::is_signing_in() const { return signing_in_.load(); }

// The listener's wait in loopback_sign_in is given this flag. sign_in clears it when it starts, so
// a cancel with no sign-in running does not stop the next one, and the token exchange after the
// wait does not check it.
void WebSpotifyClient::cancel_sign_in() { cancel_.store(true); }

bool WebSpotifyClient::has_client_id() const {
  auto stored = read_secret(kSecretSpotifyClientId);
  return stored.ok() && stored->has_value();
}

// --- credential store ---------------------------------------------------------------

Result<std::optional<std::string>> WebSpotifyClient::read_secret(std::string_view user) const {
  auto got = platform_.secrets.get(user);
  if (!got.ok()) return store_error(got.error());
  return got;
}

Status WebSpotifyClient::write_secret(std::string_view user, std::string_view value) {
  auto done = platform_.secrets.set(user, value);
  if (!done.ok()) return store_error(done.error());
  return {};
}

Status WebSpotifyClient::delete_secret(std::string_view user) {
  auto done = platform_.secrets.remove(user);
  if (!done.ok()) return store_error(done.error());
  return {};
}

// --- tokens -------------------------------------------------------------------------

Result<TokenGrant> WebSpotifyClient::token_request(const HttpPairs& form) {
  // Takes no lock itself: access_token calls it with inner_ held, sign_in without.
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = services_.accounts + "/api/token";
  request.body = FormBody{form};
  request.timeout = kWebTimeout;
  auto answer = agent_->send(request);
  if (!answer.ok()) return fail(transport_error(answer.error()));
  // The refusal's error word decides the code together with the status. access_token depends on
  // this, since NotSignedIn is the one code that makes it discard the sign-in.
  if (answer->status != 200) return fail(token_failure(answer->status, read_refusal(answer->body).error));
  auto read = read_answer(answer->body);
  if (!read.ok()) return fail(transport_error(read.error()));
  // Read after the answer has arrived, so the lifetime counts from then.
  const MonoTime now = platform_.clock.now();
  return TokenGrant{std::move(read->access_token), token_expiry(now, read->expires_in), std::move(read->refresh_token)};
}

void WebSpotifyClient::save_pending_refresh_token() {
  if (!pending_refresh_token_) return;
  auto saved = write_secret(kSecretSpotifyRefreshToken, *pending_refresh_token_);
  // After a failed write the token stays pending, and the next access_token or save_before_exit
  // tries again. The failure is logged and not returned, because the token in memory still works.
  if (saved.ok()) {
    pending_refresh_token_.reset();
  } else {
    log_line("the sign in is not saved yet: " + spotify_error_text(spotify_error_of(saved.error())));
  }
}

void WebSpotifyClient::save_before_exit() {
  std::lock_guard lock(inner_);
  save_pending_refresh_token();
}

void WebSpotifyClient::forget_sign_in() {
  // The pending token has to go along with the rest, or the next save would write it back into the
  // store after it was deleted there.
  access_.reset();
  pending_refresh_token_.reset();
  device_id_.reset();
  signed_in_.store(false);
}

Result<std::string> WebSpotifyClient::access_token() {
  std::lock_guard lock(inner_);
  // Each call retries an earlier failed save, even when the cached access token is still good and
  // nothing is sent.
  save_pending_refresh_token();
  if (access_ && platform_.clock.now() < access_->expiry) return "Bearer " + access_->token;

  std::string refresh_token;
  // A pending token is newer than the stored one, which the service may have stopped accepting
  // when it issued the replacement.
  if (pending_refresh_token_) {
    refresh_token = *pending_refresh_token_;
  } else {
    LVX_TRY_ASSIGN(auto stored, read_secret(kSecretSpotifyRefreshToken));
    if (!stored) return fail(Code::NotSignedIn);
    refresh_token = std::move(*stored);
  }
  LVX_TRY_ASSIGN(auto client_id, read_secret(kSecretSpotifyClientId));
  if (!client_id) return fail(Code::UnknownClientId);

  auto grant = token_request(
      {{"grant_type", "refresh_token"}, {"client_id", *client_id}, {"refresh_token", refresh_token}});
  // Only NotSignedIn ends the sign-in. A time-out or another failure leaves the refresh token in
  // place, so a later call can try again.
  if (!grant.ok()) {
    if (spotify_error_of(grant.error()).code == Code::NotSignedIn) {
      // The service no longer takes this refresh token: sign out for good.
      forget_sign_in();
      LVX_TRY(delete_secret(kSecretSpotifyRefreshToken));
    }
    return std::move(grant).error();
  }
  access_ = Access{grant->access_token, grant->expiry};
  // An answer without a refresh token leaves the present one in use. A new one is made pending
  // before it is saved, so a failed write does not lose it.
  if (grant->refresh_token) {
    pending_refresh_token_ = std::move(grant->refresh_token);
    save_pending_refresh_token();
  }
  return "Bearer " + access_->token;
}

void WebSpotifyClient::forget_access_token(std::string_view sent_header) {
  std::lock_guard lock(inner_);
  // Several threads can get a 401 for the same token. If one has already fetched a replacement,
  // the comparison fails for the others and the new token stays.
  if (access_ && "Bearer " + access_->token == sent_header) access_.reset();
}

Status WebSpotifyClient::sign_out() {
  std::lock_guard lock(inner_);
  // The store comes first: if the entry cannot be deleted, the error returns with the state in
  // memory untouched, and the client still reports itself signed in.
  LVX_TRY(delete_secret(kSecretSpotifyRefreshToken));
  forget_sign_in();
  return {};
}

// --- requests -----------------------------------------------------------------------

Result<HttpResponse> WebSpotifyClient::web_request(HttpMethod method, std::string_view path, HttpPairs query,
                                                   HttpBody body) {
  // Without a usable token nothing is sent, and the failure of access_token goes back to the
  // caller.
  LVX_TRY_ASSIGN(std::string header, access_token());
  HttpRequest request;
  request.method = method;
  request.url = services_.web_api + "/v1" + std::string(path);
  request.query = std::move(query);
  request.body = std::move(body);
  request.timeout = kWebTimeout;
  auto send = [&](const std::string& authorization) {
    // Works on a copy so that request itself never holds an Authorization header, and the retry
    // carries just the new one.
    HttpRequest authorized = request;
    authorized.header("Authorization", authorization);
    return agent_->send(authorized);
  };
  auto answer = send(header);
  if (!answer.ok()) return fail(transport_error(answer.error()));
  // The service can reject a token before its expiry. Dropping it makes access_token refresh,
  // unless another thread already has. This happens once: a second 401 falls through to the error
  // handling below.
  if (answer->status == 401) {
    forget_access_token(header);
    LVX_TRY_ASSIGN(header, access_token());
    answer = send(header);
    if (!answer.ok()) return fail(transport_error(answer.error()));
  }
  if (!answer->is_success()) {
    const auto retry_after_value = answer->header("Retry-After");
    std::optional<std::string_view> retry_after;
    if (retry_after_value) retry_after = *retry_after_value;
    return fail(api_error(answer->status, retry_after_seconds(retry_after), answer->body));
  }
  return answer;
}

Status WebSpotifyClient::player_command(std::string_view command, HttpPairs query,
                                        std::optional<std::string> json_body) {
  // The body separates two uses of "play": web_play sends one naming the song, while web_resume
  // sends none and so continues what was paused.
  HttpBody body = NoBody{};
  if (json_body) body = JsonBody{std::move(*json_body)};
  LVX_TRY(web_request(HttpMethod::Put, "/me/player/" + std::string(command), std::move(query), std::move(body)));
  return {};
}

// --- devices and playback -------------------------------------------------------------

std::string WebSpotifyClient::computer_name() const {
  // Linux has no COMPUTERNAME; the player names this computer's device by its host name.
  auto name = platform_.system.host_name();
  // A missing host name or one that is not valid UTF-8 becomes an empty string, which find_device
  // passes on to choose_device.
  if (!name || !is_valid_utf8(*name)) return {};
  return std::move(*name);
}

Result<std::string> WebSpotifyClient::find_device() {
  // No lock is held here, because access_token takes inner_ and the mutex is not recursive.
  LVX_TRY_ASSIGN(auto answer, web_request(HttpMethod::Get, "/me/player/devices", {}, NoBody{}));
  LVX_TRY_ASSIGN(auto players, read_or_transport_error(read_players(answer.body)));
  auto chosen = choose_device(players.devices, computer_name());
  {
    std::lock_guard lock(inner_);
    // Stored even when no device was chosen, so that a device that has gone does not stay in the
    // cache.
    device_id_ = chosen;
  }
  if (!chosen) return fail(Code::NoDevice);
  return std::move(*chosen);
}

Result<std::string> WebSpotifyClient::cached_device() {
  {
    // The block ends the lock before find_device, which locks inner_ again. The id is returned as
    // a copy made under the lock.
    std::lock_guard lock(inner_);
    if (device_id_) return *device_id_;
  }
  return find_device();
}

Status WebSpotifyClient::web_play(std::string_view uri) {
  if (!is_track_uri(uri)) return fail(SpotifyError::other("that is not a song"));
  // Starting and resuming ask for the device list each time, since the player may have changed.
  // Pausing and seeking use the remembered device and save that request.
  LVX_TRY_ASSIGN(auto device, find_device());
  return player_command("play", {{"device_id", device}}, play_body(uri));
}

Status WebSpotifyClient::web_resume() {
  LVX_TRY_ASSIGN(auto device, find_device());
  return player_command("play", {{"device_id", device}}, std::nullopt);
}

Status WebSpotifyClient::web_pause() {
  LVX_TRY_ASSIGN(auto device, cached_device());
  return player_command("pause", {{"device_id", device}}, std::nullopt);
}

Status WebSpotifyClient::web_seek(std::uint64_t position_ms) {
  LVX_TRY_ASSIGN(auto device, cached_device());
  return player_command("seek", {{"position_ms", std::to_string(position_ms)}, {"device_id", device}}, std::nullopt);
}

// --- playlists and search -------------------------------------------------------------

Result<std::vector<Playlist>> WebSpotifyClient::web_playlists() {
  LVX_TRY_ASSIGN(auto answer, web_request(HttpMethod::Get, "/me/playlists", {{"limit", "50"}}, NoBody{}));
  LVX_TRY_ASSIGN(auto lists, read_or_transport_error(read_lists(answer.body)));
  std::vector<Playlist> playlists;
  for (auto& entry : lists.items) {
    if (!entry) continue;
    // The count is taken from items when the entry has it, else from tracks, else it is 0.
    const std::uint64_t songs = entry->items ? entry->items->total : entry->tracks ? entry->tracks->total : 0;
    playlists.push_back(Playlist{std::move(entry->id), std::move(entry->name), songs});
  }
  return playlists;
}

Result<PlaylistPage> WebSpotifyClient::web_playlist_tracks(std::string_view playlist_id, std::uint64_t page) {
  if (!is_playlist_id(playlist_id)) return fail(SpotifyError::other("that is not a playlist"));
  // Page numbers past any real playlist saturate instead of wrapping the offset.
  const std::uint64_t offset = page > UINT64_MAX / 20 ? UINT64_MAX : page * 20;
  LVX_TRY_ASSIGN(auto answer, web_request(HttpMethod::Get, "/playlists/" + std::string(playlist_id) + "/items",
                                          {{"limit", "20"}, {"offset", std::to_string(offset)}}, NoBody{}));
  LVX_TRY_ASSIGN(auto list_songs, read_or_transport_error(read_list_songs(answer.body)));
  PlaylistPage result;
  for (const auto& entry : list_songs.items) {
    auto hit = list_song_hit(entry);
    // Entries without a track are passed over, so a page can hold fewer than 20 songs, or none,
    // with more pages to come. Callers should go by more, not by the number of songs.
    if (!hit || hit->uri.size() <= 13 || !hit->uri.starts_with(kTrackUriPrefix)) continue;
    result.songs.push_back(hit_to_song(std::move(*hit)));
  }
  result.more = list_songs.next.has_value();
  return result;
}

Result<std::vector<Song>> WebSpotifyClient::web_search(std::string_view words) {
  LVX_TRY_ASSIGN(auto answer, web_request(HttpMethod::Get, "/search",
                                          {{"q", std::string(words)}, {"type", "track"}, {"limit", "10"}}, NoBody{}));
  LVX_TRY_ASSIGN(auto hits, read_or_transport_error(read_hits(answer.body)));
  std::vector<Song> songs;
  for (auto& entry : hits.tracks.items) {
    if (entry) songs.push_back(hit_to_song(std::move(*entry)));
  }
  return songs;
}

// --- open search ----------------------------------------------------------------------

std::shared_ptr<HttpClient> WebSpotifyClient::open_agent() const {
  // Called once for each open_search or oembed_song, so these calls do not share agent_ with the
  // account's requests.
  if (open_agent_maker_) return open_agent_maker_();
  return std::make_shared<CurlHttpClient>();
}

Result<std::vector<std::optional<std::string>>> WebSpotifyClient::lookup_spotify_ids(
    HttpClient& agent, const std::vector<const Found*>& songs, const std::vector<std::string>& artists) {
  std::vector<std::optional<std::string>> ids;
  // An empty list would give an empty request, so the lookup is skipped and the result is empty
  // too.
  if (songs.empty()) return ids;
  std::vector<LookupRow> rows;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    // Rows pair songs and artists by position, so artists needs an entry for each song.
    rows.push_back(LookupRow{artists[i], songs[i]->album.title, songs[i]->title});
  }
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = services_.lookup + "/spotify-id-from-metadata/json";
  request.body = JsonBody{lookup_body(rows)};
  LVX_TRY_ASSIGN(auto answer, open_send(agent, std::move(request)));
  LVX_TRY_ASSIGN(auto matches, read_or_transport_error(read_matches(answer.body)));
  // Matches belong to songs by position alone. With a different count there is no telling which id
  // belongs to which song, so the whole answer is refused.
  if (matches.size() != songs.size()) return fail(SpotifyError::other("the song names came back mixed up"));
  for (const auto& match : matches) ids.push_back(first_track_id(match));
  return ids;
}

Result<std::vector<Song>> WebSpotifyClient::open_search(std::string_view words) {
  if (services_.catalogue.empty() || services_.lookup.empty()) {
    return fail(SpotifyError::other("the search without an account is not available"));
  }
  const auto agent = open_agent();

  HttpRequest search;
  search.url = services_.catalogue + "/search";
  search.query = {{"q", std::string(words)}, {"limit", "12"}};
  LVX_TRY_ASSIGN(auto answer, open_send(*agent, std::move(search)));
  LVX_TRY_ASSIGN(auto page, read_or_transport_error(read_catalogue_page(answer.body)));
  // first_songs and kept hold pointers, into page and into details. Neither vector may be resized
  // while they are in use.
  const std::vector<Found>& found = page.data;

  std::vector<const Found*> first_songs;
  std::vector<std::string> first_artists;
  for (const auto& song : found) {
    first_songs.push_back(&song);
    first_artists.push_back(song.artist.name);
  }
  LVX_TRY_ASSIGN(auto first_ids, lookup_spotify_ids(*agent, first_songs, first_artists));

  // One slot for each catalogue result keeps the catalogue's order, whichever lookup fills it.
  // With eight results and ids for 0 and 3, picked becomes 1, 2, 4, 5, 6, and result 7 is left
  // out.
  std::vector<std::optional<Song>> slots(found.size());
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (first_ids[i]) {
      slots[i] = found_to_song(found[i], *first_ids[i], found[i].artist.name);
    } else if (picked.size() < 5) {
      picked.push_back(i);
    }
  }

  // The details of the songs without an id, each on a thread of its own; a detail that
  // fails in any way is left out.
  std::vector<std::optional<Found>> details(picked.size());
  auto fetch_detail = [&](std::size_t k) {
    // An exception leaving a thread's function would end the whole program, so it is caught here
    // and the detail stays empty.
    try {
      HttpRequest request;
      request.url = services_.catalogue + "/track/" + std::to_string(found[picked[k]].id);
      auto detail_answer = open_send(*agent, std::move(request));
      if (!detail_answer.ok()) return;
      auto detail = read_found(detail_answer->body);
      // Each thread writes only the element of its own k, and details is not resized meanwhile, so
      // no lock is needed.
      if (detail.ok()) details[k] = std::move(detail).value();
    } catch (...) {
    }
  };
  {
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < picked.size(); ++k) {
      // A thread the system refuses counts as a failed detail, like any other.
      try {
        threads.emplace_back(fetch_detail, k);
      } catch (...) {
      }
    }
    // Joined before details is read below. A std::thread destroyed while still joinable would also
    // terminate the program.
    for (auto& thread : threads) thread.join();
  }

  std::vector<const Found*> kept;
  std::vector<std::size_t> kept_slots;
  std::vector<std::string> kept_artists;
  for (std::size_t k = 0; k < picked.size(); ++k) {
    // The second lookup differs by sending all contributors, "A, B" where the first sent "A". A
    // song with fewer than two has no such longer name and is not asked for again.
    if (details[k] && details[k]->contributors.size() >= 2) {
      kept.push_back(&*details[k]);
      kept_slots.push_back(picked[k]);
      kept_artists.push_back(found_artists(*details[k]));
    }
  }
  if (!kept.empty()) {
    // A failure here only loses these songs.
    if (auto second_ids = lookup_spotify_ids(*agent, kept, kept_artists); second_ids.ok()) {
      for (std::size_t k = 0; k < kept.size(); ++k) {
        // kept_slots leads back to the song's place in the catalogue's order: the entry for picked
        // index 4 fills slot 4.
        if ((*second_ids)[k]) slots[kept_slots[k]] = found_to_song(*kept[k], *(*second_ids)[k], kept_artists[k]);
      }
    }
  }

  std::vector<Song> songs;
  for (auto& slot : slots) {
    if (!slot) continue;
    bool seen = false;
    // Two results can lead to the same track id. The earlier slot wins, and the later one is
    // dropped.
    for (const auto& song : songs) seen = seen || song.uri == slot->uri;
    if (!seen) songs.push_back(std::move(*slot));
  }
  return songs;
}

Result<Song> WebSpotifyClient::oembed_song(std::string_view track_id) {
  const auto agent = open_agent();
  HttpRequest request;
  request.url = services_.open_site + "/oembed";
  // The request goes to open_site, but the link it asks about is built from open_site_links.
  request.query = {{"url", services_.open_site_links + "/track/" + std::string(track_id)}};
  LVX_TRY_ASSIGN(auto answer, open_send(*agent, std::move(request)));
  LVX_TRY_ASSIGN(auto about, read_or_transport_error(read_about(answer.body)));
  Song song;
  song.uri = std::string(kTrackUriPrefix) + std::string(track_id);
  song.title = std::move(about.title);
  // Only the title is taken from the answer, so a fixed text stands in for the artist; lead
  // artist, album and length are left unset.
  song.artist = "From Spotify";
  return song;
}

// --- sign-in ----------------------------------------------------------------------------

Result<AuthorizationCode> WebSpotifyClient::loopback_sign_in(std::string_view client_id) {
  // The listener opens before the address is built, because the redirect address needs the port
  // really obtained, which may not be the preferred one. It is also in place before the browser
  // can return.
  LVX_TRY_ASSIGN(auto listener, LoopbackListener::open_preferring(services_.sign_in_port));
  LVX_TRY_ASSIGN(const std::uint16_t port, listener.port());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";

  std::array<std::uint8_t, 48> bytes{};
  auto random = platform_.random.fill(bytes);
  if (!random.ok()) return fail(SpotifyError::other(random.error().text()));
  // 48 random bytes give 64 characters of base64url. The verifier stays here until the token
  // exchange; the address carries only the challenge, a SHA-256 of the verifier's text.
  const std::string verifier = base64url(bytes);
  // A second fill makes the state independent of the verifier, which must not be visible in the
  // address.
  random = platform_.random.fill(bytes);
  if (!random.ok()) return fail(SpotifyError::other(random.error().text()));
  const std::string state = base64url(bytes);
  const auto digest = sha256(verifier);
  const std::string challenge = base64url(digest);

  // The views point at the strings above, which have to stay alive and unchanged until the address
  // is complete.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", client_id},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri},
      {"code_challenge_method", "S256"},
      {"code_challenge", challenge},
      {"state", state},
      {"scope", kSignInScope},
  };
  std::string address = services_.accounts + "/authorize?";
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) address += '&';
    first = false;
    address += form_encode(key);
    address += '=';
    address += form_encode(value);
  }
  if (auto opened = platform_.launcher.open_uri(address); !opened.ok()) {
    return fail(SpotifyError::other("could not open the browser: " + opened.error().text()));
  }
  LVX_TRY_ASSIGN(auto code, listener.wait_for_code(state, cancel_, platform_.clock));
  // The redirect address is handed back because the token exchange has to repeat the one sent to
  // the authorization page.
  return AuthorizationCode{std::move(code), verifier, redirect_uri};
}

Status WebSpotifyClient::sign_in(std::optional<std::string_view> client_id) {
  // The exchange tests and sets in one step, so of two simultaneous callers exactly one goes on.
  if (signing_in_.exchange(true)) return fail(SpotifyError::other("already signing in"));
  // Clears the flag on every way out, including the early returns inside the LVX_TRY macros.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false, std::memory_order_release); }
  } done{signing_in_};
  // Cleared only after this call has won the flag, so a refused second call cannot wipe out a
  // cancel meant for the running one.
  cancel_.store(false);

  std::string id;
  if (client_id) {
    id = std::string(trim_white_space(*client_id));
    if (!is_client_id(id)) return fail(Code::UnknownClientId);
  } else {
    LVX_TRY_ASSIGN(auto stored, read_secret(kSecretSpotifyClientId));
    if (!stored) return fail(Code::UnknownClientId);
    id = std::move(*stored);
  }

  // inner_ is not held during the wait for the browser or the exchange, so other threads can keep
  // using the present sign-in.
  LVX_TRY_ASSIGN(auto code, loopback_sign_in(id));
  LVX_TRY_ASSIGN(auto grant, token_request({{"grant_type", "authorization_code"},
                                            {"client_id", id},
                                            {"code", code.code},
                                            {"code_verifier", code.code_verifier},
                                            {"redirect_uri", code.redirect_uri}}));
  // Without a refresh token the sign-in would end with the access token. It is refused before the
  // store or the state in memory changes.
  if (!grant.refresh_token) return fail(SpotifyError::other("Spotify sent no refresh token"));

  std::lock_guard lock(inner_);
  // Both entries are written before the state in memory changes, so a failed write returns without
  // marking the client as signed in.
  LVX_TRY(write_secret(kSecretSpotifyClientId, id));
  LVX_TRY(write_secret(kSecretSpotifyRefreshToken, *grant.refresh_token));
  access_ = Access{std::move(grant.access_token), grant.expiry};
  // A token still pending from an earlier sign-in would otherwise overwrite the new entry at the
  // next save. The remembered device is dropped too, as it was chosen under that sign-in.
  pending_refresh_token_.reset();
  device_id_.reset();
  signed_in_.store(true);
  return {};
}

// The destructor's last attempt to save a pending token runs when the final owner lets go of the
// pointer.
std::shared_ptr<WebSpotifyClient> spotify_client_new(Platform platform, SpotifyClientOptions options) {
  return std::make_shared<WebSpotifyClient>(platform, std::move(options));
}

}  // namespace lvx
