#pragma once
// Fake song services on 127.0.0.1 for the Spotify client's tests: the accounts service's
// token endpoint, the Web API with scripted answers, and the open search's catalogue, id
// lookup and oEmbed. Every handler counts its request before it answers, so a test can
// check counts as soon as the client's call returns.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_server.h"

namespace lvx::testing {

// One answer as a fake gives it.
struct Canned {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

Canned json_answer(std::string body, int status = 200);
// 429, with a Retry-After header when `retry_after` is given.
Canned too_many_requests(std::optional<std::string> retry_after);
// The Web API's error object: {"error":{"status":..,"message":..,"reason":..}}.
Canned web_api_error(int status, std::string message, std::optional<std::string> reason = std::nullopt);
Canned html_error(int status);

// The access tokens the fake accounts service gave out and the fake Web API accepts.
class TokenLedger {
 public:
  void accept(const std::string& token);
  bool accepts(const std::string& token) const;
  // Every token given out so far stops working (the service's side of an expiry).
  void revoke_all();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> valid_;
};

// What one request to a fake looked like, as far as the tests care.
struct Seen {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> form;   // decoded, in order
  std::string authorization;
  std::string user_agent;
  std::string content_type;
  std::string body;
};

// Routes answer from their queue first, then from their standing answer; a route is
// named "METHOD /path".
class ScriptedServer {
 public:
  ScriptedServer();
  virtual ~ScriptedServer() = default;
  Status start() { return server_.start(); }
  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }

  void queue(const std::string& route, Canned answer);
  void standing(const std::string& route, Canned answer);
  std::vector<Seen> seen() const;
  std::size_t count(const std::string& route) const;
  std::size_t total() const;

 protected:
  // Answers from the scripts; false when the route has none.
  bool scripted(const std::string& route, httplib::Response& response);
  void note(const httplib::Request& request, const std::string& route);
  static void give(const Canned& answer, httplib::Response& response);
  FakeServer& server() { return server_; }

  mutable std::mutex mutex_;

 private:
  FakeServer server_;
  std::map<std::string, std::deque<Canned>> queues_;
  std::map<std::string, Canned> standing_;
  std::vector<std::pair<std::string, Seen>> seen_;
};

// The token endpoint "/api/token". Unless scripted, it checks the form as the real
// service does: the Client ID, the refresh token it gave out last, or the code of the
// sign-in with its verifier against the challenge and the same redirect address.
class FakeAccounts final : public ScriptedServer {
 public:
  explicit FakeAccounts(TokenLedger& ledger, std::string client_id);

  // The sign-in the test's browser went through: the code it returns and what the
  // authorization address asked for.
  void expect_sign_in(std::string code, std::string code_challenge, std::string redirect_uri);
  // The refresh token the service takes (as if given out earlier).
  void set_refresh_token(std::string token);
  // Whether each refresh hands out a new refresh token.
  void set_rotating(bool rotating);
  void set_expires_in(std::uint64_t seconds);
  // Every token this fake has handed out, for checks that none leaked.
  std::vector<std::string> tokens_given() const;
  std::string refresh_token() const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  TokenLedger& ledger_;
  std::string client_id_;
  std::string refresh_token_;
  std::optional<std::string> code_, challenge_, redirect_uri_;
  bool rotating_ = false;
  std::uint64_t expires_in_ = 3600;
  int issued_ = 0;
  std::vector<std::string> given_;
};

// The Web API under "/v1". A request without an accepted access token gets 401; after
// that the route's script answers, and without one a route answers 204 for player
// commands and 404 otherwise.
class FakeWebApi final : public ScriptedServer {
 public:
  explicit FakeWebApi(TokenLedger& ledger);

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  TokenLedger& ledger_;
};

// The catalogue ("/search", "/track/{id}"), the id lookup
// ("/spotify-id-from-metadata/json") and oEmbed ("/oembed") on one server. The lookup
// answers from the ids given per (artist, album, title) unless scripted.
class FakeOpenSearch final : public ScriptedServer {
 public:
  FakeOpenSearch();
  void map_ids(std::string artist, std::string album, std::string title, std::vector<std::string> ids);
  // The rows of each lookup request, in order: artist, album, title.
  std::vector<std::vector<std::vector<std::string>>> lookups() const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  std::map<std::vector<std::string>, std::vector<std::string>> ids_;
  std::vector<std::vector<std::vector<std::string>>> lookups_;
};

}  // namespace lvx::testing
