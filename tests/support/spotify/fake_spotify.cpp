/*
 * Plays Spotify's token endpoint, its Web API and an open search service over HTTP for the
 * client's tests. Each handler records the request through note(), then a scripted answer takes
 * precedence over the handler's own logic; the Web API checks the bearer token between those two
 * steps. The TokenLedger joins the first two fakes: an access token issued by /api/token is
 * accepted under /v1 until it is revoked. Each server has one non-recursive mutex_, which note()
 * and scripted() take themselves, so a handler may lock it only after both have returned.
 */
#include "tests/support/spotify/fake_spotify.h"

#include <nlohmann/json.hpp>

#include "common/crypto.h"

namespace lvx::testing {
namespace {

std::string header_of(const httplib::Request& request, const char* name) {
  return request.has_header(name) ? request.get_header_value(name) : std::string();
}

// Gives -1 for anything but a hex digit, which form_decode uses to recognise a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%20b+c" into "a b c". A '%' without two hex digits after it is copied as it stands, so
// "100%" and "%zz" come through unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Pairs in the order they were sent; httplib's own maps lose it.
std::vector<std::pair<std::string, std::string>> ordered_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // Splits before decoding, so an encoded %26 or %3D inside a value cannot be taken for a
  // separator. "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y): empty pieces are skipped, and
  // only the first '=' divides a pair. Repeated names are all kept.
  while (start < text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      pairs.emplace_back(form_decode(pair.substr(0, equals)),
                         equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

// The first match wins. A missing key reads the same as an empty value, so callers that care must
// rule out the empty case themselves.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return {};
}

// The error is pasted into the JSON unescaped, so it must be a plain code such as invalid_grant.
Canned refusal(std::string error) { return json_answer(R"({"error":")" + error + R"("})", 400); }

}  // namespace

Canned json_answer(std::string body, int status) { return Canned{status, std::move(body), "application/json", {}}; }

// The header value goes out as the given text, so a test can also send one that is not a number.
Canned too_many_requests(std::optional<std::string> retry_after) {
  Canned answer = json_answer(R"({"error":{"status":429,"message":"API rate limit exceeded"}})", 429);
  if (retry_after) answer.headers.emplace_back("Retry-After", *retry_after);
  return answer;
}

// Built with the JSON library so that quotes in the message or reason are escaped. Without a
// reason the field is absent, not null.
Canned web_api_error(int status, std::string message, std::optional<std::string> reason) {
  nlohmann::json error = {{"status", status}, {"message", message}};
  if (reason) error["reason"] = *reason;
  return json_answer(nlohmann::json{{"error", error}}.dump(), status);
}

// The body is the same whatever the status; what matters is that it is not JSON.
Canned html_error(int status) {
  return Canned{status, "<html><body><h1>Bad gateway</h1></body></html>", "text/html", {}};
}

void TokenLedger::accept(const std::string& token) {
  std::lock_guard lock(mutex_);
  valid_.insert(token);
}

bool TokenLedger::accepts(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return valid_.count(token) > 0;
}

// Refresh tokens are not kept here, so a client can still refresh afterwards and get an access
// token that works.
void TokenLedger::revoke_all() {
  std::lock_guard lock(mutex_);
  valid_.clear();
}

ScriptedServer::ScriptedServer() = default;

void ScriptedServer::queue(const std::string& route, Canned answer) {
  std::lock_guard lock(mutex_);
  queues_[route].push_back(std::move(answer));
}

void ScriptedServer::standing(const std::string& route, Canned answer) {
  std::lock_guard lock(mutex_);
  standing_[route] = std::move(answer);
}

std::vector<Seen> ScriptedServer::seen() const {
  std::lock_guard lock(mutex_);
  std::vector<Seen> out;
  for (const auto& [route, request] : seen_) out.push_back(request);
  return out;
}

std::size_t ScriptedServer::count(const std::string& route) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [seen_route, request] : seen_) n += seen_route == route ? 1 : 0;
  return n;
}

std::size_t ScriptedServer::total() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

// A queued answer is used up by one request, a standing one stays. With a 429 queued and a 200
// standing, the first request gets 429 and later ones 200.
bool ScriptedServer::scripted(const std::string& route, httplib::Response& response) {
  std::lock_guard lock(mutex_);
  // A used-up queue stays in the map as an empty deque, so finding the route is not enough.
  if (auto it = queues_.find(route); it != queues_.end() && !it->second.empty()) {
    give(it->second.front(), response);
    it->second.pop_front();
    return true;
  }
  if (auto it = standing_.find(route); it != standing_.end()) {
    give(it->second, response);
    return true;
  }
  return false;
}

void ScriptedServer::note(const httplib::Request& request, const std::string& route) {
  Seen seen;
  seen.method = request.method;
  seen.path = request.path;
  // The query is read from the raw target, since the parsed parameters no longer have the order
  // sent.
  const std::size_t question = request.target.find('?');
  if (question != std::string::npos) seen.query = ordered_pairs(std::string_view(request.target).substr(question + 1));
  seen.content_type = header_of(request, "Content-Type");
  // A prefix test, so that a charset after the media type is allowed. For other types the form
  // stays empty and only the body is kept.
  if (seen.content_type.starts_with("application/x-www-form-urlencoded")) seen.form = ordered_pairs(request.body);
  seen.authorization = header_of(request, "Authorization");
  seen.user_agent = header_of(request, "User-Agent");
  seen.body = request.body;
  std::lock_guard lock(mutex_);
  seen_.emplace_back(route, std::move(seen));
}

void ScriptedServer::give(const Canned& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_content(answer.body, answer.content_type.c_str());
}

// --- accounts -------------------------------------------------------------------------

FakeAccounts::FakeAccounts(TokenLedger& ledger, std::string client_id)
    : ledger_(ledger), client_id_(std::move(client_id)) {
  server().server().Post("/api/token",
                         [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
}

// The three values are set together: handle() checks only that code_ is present before it reads
// the other two. A second call replaces a sign-in still pending.
void FakeAccounts::expect_sign_in(std::string code, std::string code_challenge, std::string redirect_uri) {
  std::lock_guard lock(mutex_);
  code_ = std::move(code);
  challenge_ = std::move(code_challenge);
  redirect_uri_ = std::move(redirect_uri);
}

void FakeAccounts::set_refresh_token(std::string token) {
  std::lock_guard lock(mutex_);
  refresh_token_ = std::move(token);
}

void FakeAccounts::set_rotating(bool rotating) {
  std::lock_guard lock(mutex_);
  rotating_ = rotating;
}

// The lifetime is only reported in the answer. No token here stops working with time; a test uses
// TokenLedger::revoke_all for that.
void FakeAccounts::set_expires_in(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

// Holds access and refresh tokens in the order issued, but not one planted with set_refresh_token.
std::vector<std::string> FakeAccounts::tokens_given() const {
  std::lock_guard lock(mutex_);
  return given_;
}

std::string FakeAccounts::refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_token_;
}

void FakeAccounts::handle(const httplib::Request& request, httplib::Response& response) {
  const std::string route = "POST /api/token";
  note(request, route);
  // A scripted answer skips the form checks and issues nothing: the ledger, the code and the
  // refresh token stay as they were.
  if (scripted(route, response)) return;
  const auto form = ordered_pairs(request.body);
  // Held to the end, so that checking a code, using it up and issuing tokens are one step; two
  // requests with the same code cannot both succeed.
  std::lock_guard lock(mutex_);
  if (!header_of(request, "Content-Type").starts_with("application/x-www-form-urlencoded")) {
    return give(refusal("invalid_request"), response);
  }
  if (value_of(form, "client_id") != client_id_) return give(refusal("invalid_client"), response);
  const std::string grant = value_of(form, "grant_type");
  bool new_refresh = rotating_;
  if (grant == "refresh_token") {
    // Without the empty test, a form lacking the field would match a refresh token that was never
    // set.
    if (refresh_token_.empty() || value_of(form, "refresh_token") != refresh_token_) {
      return give(refusal("invalid_grant"), response);
    }
  } else if (grant == "authorization_code") {
    // The PKCE check: the verifier's SHA-256 in base64url must equal the challenge from the
    // sign-in. A refused attempt leaves the code usable.
    const std::string verifier = value_of(form, "code_verifier");
    if (!code_ || value_of(form, "code") != *code_ || value_of(form, "redirect_uri") != *redirect_uri_ ||
        base64url(sha256(verifier)) != *challenge_) {
      return give(refusal("invalid_grant"), response);
    }
    code_.reset();  // a code is good for one exchange
    new_refresh = true;
  } else {
    return give(refusal("unsupported_grant_type"), response);
  }
  // Counts successful grants only and keeps tokens distinct: the first is fake-access-1-Zq8, with
  // fake-refresh-1-Wx3 if a refresh token goes with it.
  ++issued_;
  const std::string access = "fake-access-" + std::to_string(issued_) + "-Zq8";
  // Accepted before the answer is sent, so the client can use the token at once.
  ledger_.accept(access);
  given_.push_back(access);
  nlohmann::json answer = {{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", expires_in_}};
  if (new_refresh) {
    // Overwrites the stored token, so the previous refresh token is refused from here on.
    refresh_token_ = "fake-refresh-" + std::to_string(issued_) + "-Wx3";
    given_.push_back(refresh_token_);
    answer["refresh_token"] = refresh_token_;
  }
  give(json_answer(answer.dump()), response);
}

// --- Web API ----------------------------------------------------------------------------

FakeWebApi::FakeWebApi(TokenLedger& ledger) : ledger_(ledger) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
  server().server().Get("/v1/.*", handler);
  server().server().Put("/v1/.*", handler);
  server().server().Post("/v1/.*", handler);
}

void FakeWebApi::handle(const httplib::Request& request, httplib::Response& response) {
  const std::string route = request.method + " " + request.path;
  note(request, route);
  const std::string authorization = header_of(request, "Authorization");
  // Checked before the script, so a request with a bad token is recorded but does not use up a
  // queued answer. The 7 is the length of "Bearer ".
  if (!authorization.starts_with("Bearer ") || !ledger_.accepts(authorization.substr(7))) {
    return give(web_api_error(401, "The access token expired"), response);
  }
  if (scripted(route, response)) return;
  // Covers PUT below /v1/me/player/ only; a POST, or a PUT to /v1/me/player itself, needs a script
  // to avoid the 404.
  if (request.path.starts_with("/v1/me/player/") && request.method == "PUT") {
    response.status = 204;
    return;
  }
  give(web_api_error(404, "Service not found"), response);
}

// --- open search ------------------------------------------------------------------------

FakeOpenSearch::FakeOpenSearch() {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
  server().server().Get("/.*", handler);
  server().server().Post("/.*", handler);
}

// The three names must match a lookup row exactly, case included. Mapping the same three again
// replaces the ids.
void FakeOpenSearch::map_ids(std::string artist, std::string album, std::string title, std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  ids_[{std::move(artist), std::move(album), std::move(title)}] = std::move(ids);
}

std::vector<std::vector<std::vector<std::string>>> FakeOpenSearch::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

void FakeOpenSearch::handle(const httplib::Request& request, httplib::Response& response) {
  const std::string route = request.method + " " + request.path;
  note(request, route);
  if (scripted(route, response)) return;
  // The lookup is the one route with logic of its own; catalogue and oEmbed requests get 404
  // unless scripted.
  if (route != "POST /spotify-id-from-metadata/json") {
    response.status = 404;
    response.set_content(R"({"error":"not found"})", "application/json");
    return;
  }
  // With exceptions off, malformed JSON gives a discarded value, which is no array and so ends in
  // the 400 below.
  const auto rows = nlohmann::json::parse(request.body, nullptr, false);
  if (!rows.is_array()) {
    response.status = 400;
    return;
  }
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> asked;
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& row : rows) {
    std::vector<std::string> key = {row.value("artist_name", ""), row.value("release_name", ""),
                                    row.value("track_name", "")};
    // An unknown song still adds an empty object, so answers line up with rows by position: if the
    // second of three is unknown, the answer is [{ids}, {}, {ids}].
    nlohmann::json entry = nlohmann::json::object();
    if (auto it = ids_.find(key); it != ids_.end()) entry["spotify_track_ids"] = it->second;
    answer.push_back(entry);
    asked.push_back(std::move(key));
  }
  // Scripted and malformed requests never get here, so they show in seen() but not in lookups().
  lookups_.push_back(std::move(asked));
  give(json_answer(answer.dump()), response);
}

}  // namespace lvx::testing
