/*
 * Drives the client over HTTP against the fixture's fake servers and checks both sides: the result
 * or SpotifyError a call gives, and the requests the servers saw. A typical test stores a sign-in,
 * scripts answers with queue() for single use or standing() for repeated use, calls the client,
 * then compares counts, queries and bodies. Time, secrets, host name and environment come from the
 * simulated platform, so expiry and store failures need no waiting and no real keyring. The suite
 * names are aliases of one fixture class, so the groups share its setup.
 */
#include "spotify/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/log.h"
#include "spotify/client_fixture.h"
#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

using Code = SpotifyError::Code;
using testing::Canned;
using testing::json_answer;
using namespace std::chrono_literals;

constexpr const char* kDevices = "GET /v1/me/player/devices";
constexpr const char* kToken = "POST /api/token";

using RequestRule = SpotifyFixture;

// The first 401 drops the access token, a refresh gets another, and the second 401 ends the call
// instead of looping. A rejected access token says nothing about the refresh token, so the sign-in
// stays.
TEST_F(RequestRule, A401ThenA401IsTwoRequestsAndNotSignedIn) {
  store_sign_in();
  api.queue(kDevices, testing::web_api_error(401, "The access token expired"));
  api.queue(kDevices, testing::web_api_error(401, "The access token expired"));
  EXPECT_EQ(error_of(client().find_device()), SpotifyError::of(Code::NotSignedIn));
  EXPECT_EQ(api.count(kDevices), 2u);
  // The second try carried a fresh token.
  EXPECT_EQ(accounts.count(kToken), 2u);
  const auto seen = api.seen();
  EXPECT_NE(seen[0].authorization, seen[1].authorization);
  EXPECT_TRUE(client().is_signed_in());
}

TEST_F(RequestRule, A401IsRetriedOnceWithAFreshToken) {
  store_sign_in();
  ASSERT_TRUE(client().access_token().ok());
  // By its own clock the client still holds a fresh token, so it learns of the revocation from the
  // 401 alone.
  ledger.revoke_all();  // the service let the cached token run out early
  api.standing(kDevices, one_computer());
  auto device = client().find_device();
  ASSERT_TRUE(device.ok()) << device.error().text();
  EXPECT_EQ(api.count(kDevices), 2u);
}

// Forgetting compares the given token with the cached one and drops it on a match. Without that
// check a late 401 for an old token would throw away the token another caller has just fetched,
// and cost a needless refresh.
TEST_F(RequestRule, ForgettingKeepsATokenNewerThanTheOneSent) {
  store_sign_in();
  auto first = client().access_token();
  ASSERT_TRUE(first.ok());
  client().forget_access_token("Bearer some-older-token");
  EXPECT_TRUE(client().access_token().value() == first.value());
  EXPECT_EQ(accounts.count(kToken), 1u);
  client().forget_access_token(first.value());
  auto second = client().access_token();
  EXPECT_FALSE(second.value() == first.value());
  EXPECT_EQ(accounts.count(kToken), 2u);
}

// Checks the rules of web_api_failure from end to end. "1.5" is not whole seconds and falls back
// to 5, while "+120" gives 120. The quota row is a 429 too, but its reason wins over the status.
// 401 has its own tests because it is retried and would need two queued answers.
TEST_F(RequestRule, AnswersBecomeTheirFailures) {
  store_sign_in();
  const std::string quota = R"({"error":{"status":429,"message":"Quota","reason":"QUOTA_EXCEEDED"}})";
  struct Case {
    const char* what;
    Canned answer;
    SpotifyError expected;
  };
  const Case cases[] = {
      {"429 with Retry-After 30", testing::too_many_requests("30"), SpotifyError::wait(30)},
      {"429 with Retry-After +120", testing::too_many_requests("+120"), SpotifyError::wait(120)},
      {"429 with Retry-After 1.5", testing::too_many_requests("1.5"), SpotifyError::wait(5)},
      {"429 with a date", testing::too_many_requests("Wed, 21 Oct 2026 07:28:00 GMT"), SpotifyError::wait(5)},
      {"429 without Retry-After", testing::too_many_requests(std::nullopt), SpotifyError::wait(5)},
      {"429 over the quota", json_answer(quota, 429), SpotifyError::of(Code::QuotaUsedUp)},
      {"no active device", testing::web_api_error(404, "Player command failed", "NO_ACTIVE_DEVICE"),
       SpotifyError::of(Code::NoDevice)},
      {"404 with a message", testing::web_api_error(404, "Not found."), SpotifyError::refused("404 Not found.")},
      {"403 with a top-level reason", json_answer(R"({"reason":"PREMIUM_REQUIRED"})", 403),
       SpotifyError::refused("403 PREMIUM_REQUIRED")},
      {"403 that is not JSON", Canned{403, "Forbidden", "text/plain", {}}, SpotifyError::refused("403")},
      {"502 with a page", testing::html_error(502), SpotifyError::of(Code::Unreachable)},
      {"503", json_answer("", 503), SpotifyError::of(Code::Unreachable)},
  };
  for (const auto& c : cases) {
    api.queue(kDevices, c.answer);
    EXPECT_EQ(error_of(client().find_device()), c.expected) << c.what;
  }
}

// A success whose body cannot be read must not pass for an empty device list, which would come out
// as NoDevice.
TEST_F(RequestRule, AnUnreadableSuccessIsOtherWithTheReadersText) {
  store_sign_in();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"devices":[]} trailing)", ""},
      {R"({"devices":[],"devices":[]})", "duplicate field `devices`"},
      {R"({"device":[]})", "missing field `devices`"},
      {R"([1,2])", ""},
      {"<html></html>", ""},
      {"", ""},
  };
  for (const auto& [body, words] : cases) {
    api.queue(kDevices, json_answer(body));
    const SpotifyError error = error_of(client().find_device());
    EXPECT_EQ(error.code, Code::Other) << body;
    EXPECT_NE(error.text.find(words), std::string::npos) << body << " gave " << error.text;
    EXPECT_NE(error.text.find("line 1 column"), std::string::npos) << error.text;
  }
}

// Lowers every time-out, so a server that never answers is met in a fraction of a second.
class QuickTimeouts final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    // The request comes in const, so the shorter time-out goes on a copy.
    HttpRequest quick = request;
    quick.timeout = 300ms;
    return inner_.send(quick);
  }

 private:
  CurlHttpClient inner_;
};

TEST_F(RequestRule, NetworkFailuresAreUnreachableAndABadCertificateIsOther) {
  store_sign_in();
  ASSERT_TRUE(client().access_token().ok());

  testing::FakeServer silent;
  // The 5 s stall outlasts the 300 ms time-out, so the client gives up first.
  silent.server().Get("/v1/me/player/devices",
                      [&](const httplib::Request&, httplib::Response&) { silent.stall(std::chrono::seconds(5)); });
  ASSERT_TRUE(silent.start().ok());
  SpotifyServices s = services();
  s.web_api = silent.base_url();
  SpotifyClientOptions options{s, std::make_shared<QuickTimeouts>(), nullptr};
  WebSpotifyClient quick(platform(), options);
  EXPECT_EQ(error_of(quick.find_device()), SpotifyError::of(Code::Unreachable));
  silent.stop();

  s.web_api = "http://127.0.0.1:1";
  WebSpotifyClient refused(platform(), SpotifyClientOptions{s, nullptr, nullptr});
  EXPECT_EQ(error_of(refused.find_device()), SpotifyError::of(Code::Unreachable));

  // A self-signed peer is not trusted by the system's store.
  testing::TempDir dir;
  // The certificate is made out to the address the client connects to, so a name mismatch cannot
  // explain the failure. The server would answer with an empty list, so a client that skipped the
  // check would report NoDevice, not Other.
  auto certificate = testing::make_test_certificate(dir.path(), "IP:127.0.0.1");
  ASSERT_TRUE(certificate.ok()) << certificate.error().text();
  testing::FakeServer tls(certificate->cert_file, certificate->key_file);
  tls.server().Get("/v1/me/player/devices", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"devices":[]})", "application/json");
  });
  ASSERT_TRUE(tls.start().ok());
  s.web_api = tls.base_url();
  WebSpotifyClient checked(platform(), SpotifyClientOptions{s, nullptr, nullptr});
  const SpotifyError error = error_of(checked.find_device());
  EXPECT_EQ(error.code, Code::Other);
  EXPECT_FALSE(error.text.empty());
}

// The variable is looked up again, not remembered: removing it brings the same client's sign-in
// back. In between, the search still gets its token from the stored refresh token.
TEST_F(RequestRule, NoAccountHidesTheSignInButTheWebApiStillWorks) {
  store_sign_in();
  sim.env.set("LVX_NO_ACCOUNT", "");
  EXPECT_FALSE(client().is_signed_in());
  api.standing("GET /v1/search", json_answer(R"({"tracks":{"items":[]}})"));
  EXPECT_TRUE(client().web_search("blue sky").ok());
  sim.env.unset("LVX_NO_ACCOUNT");
  EXPECT_TRUE(client().is_signed_in());
}

// --- tokens ---------------------------------------------------------------------------

using Tokens = SpotifyFixture;

// A token counts as fresh for its lifetime less 60 s. For 3600 s that is 3540 s: reused at 3539,
// replaced at 3540. A lifetime of 60 leaves nothing, and 45 would go below zero, where an
// unguarded unsigned subtraction would wrap and keep the token for ages.
TEST_F(Tokens, ServeUntilAMinuteBeforeTheirLifetimeEnds) {
  store_sign_in();
  for (const std::uint64_t lifetime : {3600u, 60u, 45u}) {
    accounts.set_expires_in(lifetime);
    // Clears the token the previous round may have left, so the next call must fetch one with the
    // new lifetime.
    client().forget_access_token(client().access_token().value());
    const std::size_t before = accounts.count(kToken);
    ASSERT_TRUE(client().access_token().ok());
    EXPECT_EQ(accounts.count(kToken), before + 1);
    if (lifetime == 3600) {
      sim.clock.advance(3539s);
      ASSERT_TRUE(client().access_token().ok());
      EXPECT_EQ(accounts.count(kToken), before + 1) << "still fresh at 3539 s";
      sim.clock.advance(1s);
      ASSERT_TRUE(client().access_token().ok());
      EXPECT_EQ(accounts.count(kToken), before + 2) << "run out at 3540 s";
    } else {
      ASSERT_TRUE(client().access_token().ok());
      EXPECT_EQ(accounts.count(kToken), before + 2) << lifetime << " s tokens are never reused";
    }
  }
}

TEST_F(Tokens, ARefusedRefreshTokenSignsOutForGood) {
  store_sign_in();
  api.standing(kDevices, one_computer());
  ASSERT_TRUE(client().find_device().ok());
  ledger.revoke_all();
  // The service now knows a different refresh token, so the stored one will be refused. Forgetting
  // the access token forces the refresh that shows it; otherwise the cached token would be handed
  // out again.
  accounts.set_refresh_token("only-a-newer-one");
  client().forget_access_token(client().access_token().value());
  EXPECT_EQ(error_of(client().access_token()), SpotifyError::of(Code::NotSignedIn));
  EXPECT_FALSE(client().is_signed_in());
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyRefreshToken), std::nullopt);
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyClientId), kClientId);
  // Nothing cached is used any more: the next call finds no refresh token and sends nothing.
  const std::size_t sent = accounts.total() + api.total();
  EXPECT_EQ(error_of(client().web_pause()), SpotifyError::of(Code::NotSignedIn));
  EXPECT_EQ(accounts.total() + api.total(), sent);
}

// When the entry cannot be deleted, the caller gets the store's message instead of NotSignedIn,
// yet the client counts as signed out. Compare sign_out(), where a store that refuses leaves it
// signed in.
TEST_F(Tokens, ARefusedRefreshTokenWithAStoreThatWillNotDeleteStillSignsOutInMemory) {
  store_sign_in();
  accounts.set_refresh_token("only-a-newer-one");
  sim.secrets.fail(SimSecretStore::Op::Remove, "the keyring is locked");
  EXPECT_EQ(error_of(client().access_token()),
            SpotifyError::other("the password store said: the keyring is locked"));
  EXPECT_FALSE(client().is_signed_in());
}

// Pins the order inside token_failure: the error code is tested before the status, so
// invalid_grant in a 503 is NotSignedIn and not Unreachable. A 429 is Unreachable even with a
// Retry-After. A 201 is refused although it carries a whole grant. None of the looped refusals may
// cost the stored sign-in.
TEST_F(Tokens, RefusalsOfTheAccountsService) {
  store_sign_in();
  struct Case {
    const char* what;
    Canned answer;
    SpotifyError expected;
  };
  const Case cases[] = {
      {"invalid_client", json_answer(R"({"error":"invalid_client"})", 400), SpotifyError::of(Code::UnknownClientId)},
      {"invalid_grant in a 503", json_answer(R"({"error":"invalid_grant"})", 503), SpotifyError::of(Code::NotSignedIn)},
      {"429", testing::too_many_requests("30"), SpotifyError::of(Code::Unreachable)},
      {"429 without Retry-After", testing::too_many_requests(std::nullopt), SpotifyError::of(Code::Unreachable)},
      {"503", testing::html_error(503), SpotifyError::of(Code::Unreachable)},
      {"400 empty", json_answer("", 400), SpotifyError::refused("400")},
      {"400 not JSON", Canned{400, "nope", "text/plain", {}}, SpotifyError::refused("400")},
      {"400 another code", json_answer(R"({"error":"invalid_request","error_description":"x"})", 400),
       SpotifyError::refused("400 invalid_request")},
      {"201 with a whole answer", json_answer(R"({"access_token":"t","expires_in":3600})", 201),
       SpotifyError::refused("201")},
  };
  for (const auto& c : cases) {
    // Signing out deletes the refresh token, and the rows after it would then fail with
    // NotSignedIn before sending anything.
    const bool signs_out = c.expected.code == Code::NotSignedIn;
    if (signs_out) continue;  // shown by ARefusedRefreshTokenSignsOutForGood
    accounts.queue(kToken, c.answer);
    EXPECT_EQ(error_of(client().access_token()), c.expected) << c.what;
    EXPECT_TRUE(client().is_signed_in()) << c.what;
    EXPECT_EQ(sim.secrets.peek(kSecretSpotifyRefreshToken), kStoredRefresh) << c.what;
  }
  // Picked by index: the invalid_grant row must stay second in the table. It runs last because it
  // ends the sign-in.
  accounts.queue(kToken, cases[1].answer);
  EXPECT_EQ(error_of(client().access_token()), SpotifyError::of(Code::NotSignedIn));
}

TEST_F(Tokens, AnUnreadableGrantIsOtherAndLeavesTheCacheAlone) {
  store_sign_in();
  // A 60 s token is used up as soon as it arrives, so each call in the loop asks again and meets
  // its queued answer. With a longer lifetime the cached token would hide the bad grants.
  accounts.set_expires_in(60);
  auto first = client().access_token();
  ASSERT_TRUE(first.ok());
  const std::pair<const char*, const char*> cases[] = {
      {R"({"access_token":"tok-Secret-1"})", "missing field `expires_in`"},
      {R"({"access_token":"tok-Secret-1","expires_in":3600.0})", "expected u64"},
      {R"({"access_token":"tok-Secret-1","expires_in":-1})", ""},
      {R"({"access_token":"tok-Secret-1","expires_in":"tok-Secret-2"})", "a string"},
      {R"("tok-Secret-1")", "a string"},
      {R"({"access_token":"tok-Secret-1","access_token":"tok-Secret-2","expires_in":1})", "duplicate field"},
  };
  for (const auto& [body, words] : cases) {
    accounts.queue(kToken, json_answer(body));
    const SpotifyError error = error_of(client().access_token());
    EXPECT_EQ(error.code, Code::Other) << body;
    EXPECT_NE(error.text.find(words), std::string::npos) << error.text;
    // The reader's text never quotes what could be a token.
    EXPECT_EQ(error.text.find("tok-Secret"), std::string::npos) << error.text;
  }
}

// Shows the order of the checks: refresh token first, then client id, both before any request. A
// missing client id is UnknownClientId, while an unreadable one passes the store's message on and
// makes has_client_id() answer false.
TEST_F(Tokens, NothingIsSentWithoutARefreshTokenOrAClientId) {
  EXPECT_EQ(error_of(client().access_token()), SpotifyError::of(Code::NotSignedIn));
  sim.secrets.put(std::string(kSecretSpotifyRefreshToken), kStoredRefresh);
  EXPECT_EQ(error_of(client().access_token()), SpotifyError::of(Code::UnknownClientId));
  EXPECT_EQ(accounts.total(), 0u);
  sim.secrets.put_unreadable(std::string(kSecretSpotifyClientId));
  EXPECT_EQ(error_of(client().access_token()), SpotifyError::other("the password store said: an unreadable entry"));
  EXPECT_FALSE(client().has_client_id());
}

TEST_F(Tokens, ARotatedRefreshTokenIsKeptUntilSavedAndSavedAtExit) {
  store_sign_in();
  // Rotation makes a refresh replace the refresh token, and 60 s access tokens make each
  // access_token() call refresh. With Set failing, the newest refresh token lives in memory alone,
  // while the store keeps one the service no longer takes.
  accounts.set_rotating(true);
  accounts.set_expires_in(60);
  sim.secrets.fail(SimSecretStore::Op::Set, "the keyring is locked");
  LogCapture log;
  ASSERT_TRUE(client().access_token().ok());
  const std::string rotated = accounts.refresh_token();
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "the sign in is not saved yet: the password store said: the keyring is locked"});
  // The service now takes only the rotated token: refreshes use the one in memory.
  ASSERT_TRUE(client().access_token().ok());
  ASSERT_TRUE(client().access_token().ok());
  // One line comes from the first call and four from the next two, which fits a retry for the
  // token still waiting plus a save of the one just received.
  EXPECT_EQ(log.lines().size(), 5u) << "each call tries the save again";
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyRefreshToken), kStoredRefresh);
  EXPECT_TRUE(client().is_signed_in());

  // The store works again only as the program ends: the newest token is saved then.
  sim.secrets.heal();
  const std::string newest = accounts.refresh_token();
  // Destroying the client triggers the last save, so the fixture must be its sole owner here.
  // client() then builds a new one that has to start from the store.
  client_.reset();
  EXPECT_TRUE(sim.secrets.peek(kSecretSpotifyRefreshToken) == newest);
  // And the next start is signed in with it.
  ASSERT_TRUE(client().access_token().ok());
  (void)rotated;
}

// Twelve threads start with no token cached. One refresh must serve them all, so the others have
// to wait for it instead of sending their own. Device lookups are not merged: twelve calls make
// twelve requests.
TEST_F(Tokens, ManyCallersOfARunOutTokenCauseOneRefresh) {
  store_sign_in();
  api.standing(kDevices, one_computer());
  // Built before the threads start, since client() creates it on first use without a lock.
  WebSpotifyClient& shared = client();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 12; ++i) {
    callers.emplace_back([&] { ok += shared.find_device().ok() ? 1 : 0; });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(ok.load(), 12);
  EXPECT_EQ(accounts.count(kToken), 1u);
  EXPECT_EQ(api.count(kDevices), 12u);
}

// If the entry cannot be removed, sign_out() fails and the client stays signed in, so the call can
// be repeated once the store works.
TEST_F(Tokens, SignOutKeepsTheClientIdAndFailsWhenTheStoreRefuses) {
  store_sign_in();
  sim.secrets.fail(SimSecretStore::Op::Remove, "the keyring is locked");
  EXPECT_EQ(error_of(client().sign_out()), SpotifyError::other("the password store said: the keyring is locked"));
  EXPECT_TRUE(client().is_signed_in());
  sim.secrets.heal();
  ASSERT_TRUE(client().sign_out().ok());
  EXPECT_FALSE(client().is_signed_in());
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyRefreshToken), std::nullopt);
  EXPECT_TRUE(client().has_client_id());
}

TEST_F(Tokens, TheTokenFormIsARefreshGrantInOrder) {
  store_sign_in();
  ASSERT_TRUE(client().access_token().ok());
  const auto seen = accounts.seen();
  ASSERT_EQ(seen.size(), 1u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The comparison is on an ordered list, so moving a field fails the test even if the same pairs
  // are sent.
  EXPECT_TRUE((seen[0].form == Pairs{{"grant_type", "refresh_token"},
                                     {"client_id", kClientId},
                                     {"refresh_token", kStoredRefresh}}));
  EXPECT_TRUE(seen[0].content_type.starts_with("application/x-www-form-urlencoded"));
  EXPECT_EQ(seen[0].authorization, "");
}

// --- playback -----------------------------------------------------------------------

using Playback = SpotifyFixture;

// Four calls make six requests: play costs a lookup plus the play, pause and seek cost one each,
// resume costs a lookup again. The play body sets position_ms to 0 to begin the song at its start,
// whereas resume sends no song or position.
TEST_F(Playback, PlayFindsTheDeviceAndStartsTheSongFromItsBeginning) {
  store_sign_in();
  api.standing(kDevices, one_computer("abc"));
  ASSERT_TRUE(client().web_play("spotify:track:4uLU6hMCjMI75M1A2tKUQC").ok());
  ASSERT_TRUE(client().web_pause().ok());
  ASSERT_TRUE(client().web_seek(61500).ok());
  ASSERT_TRUE(client().web_resume().ok());
  const auto seen = api.seen();
  ASSERT_EQ(seen.size(), 6u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen[0].path, "/v1/me/player/devices");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "PUT /v1/me/player/play");
  EXPECT_TRUE((seen[1].query == Pairs{{"device_id", "abc"}}));
  EXPECT_EQ(seen[1].body, R"({"position_ms":0,"uris":["spotify:track:4uLU6hMCjMI75M1A2tKUQC"]})");
  EXPECT_TRUE(seen[1].content_type.starts_with("application/json"));
  // Pause and seek use the device the play found.
  EXPECT_EQ(seen[2].path, "/v1/me/player/pause");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_EQ(seen[3].path, "/v1/me/player/seek");
  EXPECT_TRUE((seen[3].query == Pairs{{"position_ms", "61500"}, {"device_id", "abc"}}));
  // Resume always asks again.
  EXPECT_EQ(seen[4].path, "/v1/me/player/devices");
  EXPECT_EQ(seen[5].path, "/v1/me/player/play");
  EXPECT_EQ(seen[5].body, "");
  EXPECT_EQ(api.count("PUT /v1/me/player/play"), 2u);
}

// The prefix check is case-sensitive and comes before the token and the device lookup, hence no
// request to either server.
TEST_F(Playback, OnlyTrackUrisArePlayed) {
  store_sign_in();
  for (const char* uri : {"spotify:episode:4uLU6hMCjMI75M1A2tKUQC", "spotify:track", "", "Spotify:track:x"}) {
    EXPECT_EQ(error_of(client().web_play(uri)), SpotifyError::other("that is not a song")) << uri;
  }
  EXPECT_EQ(api.total() + accounts.total(), 0u);
}

// find_device() caches "abc", the resume sees just a phone and drops that entry, and the pause
// must look again and gets "xyz". Had the old id stayed, the pause would have gone to "abc" after
// two lookups. The queued answers are used up before the standing one applies.
TEST_F(Playback, NoDeviceEmptiesTheCacheAndTheApisReasonComesThrough) {
  store_sign_in();
  api.queue(kDevices, one_computer("abc"));
  api.queue(kDevices, json_answer(R"({"devices":[{"id":"p","is_restricted":false,"name":"Pocket","type":"Smartphone"}]})"));
  api.standing(kDevices, one_computer("xyz"));
  ASSERT_TRUE(client().find_device().ok());
  EXPECT_EQ(error_of(client().web_resume()), SpotifyError::of(Code::NoDevice));
  // The pause finds the cache empty and looks again.
  api.queue("PUT /v1/me/player/pause", testing::web_api_error(404, "Player command failed", "NO_ACTIVE_DEVICE"));
  EXPECT_EQ(error_of(client().web_pause()), SpotifyError::of(Code::NoDevice));
  EXPECT_EQ(api.count(kDevices), 3u);
  EXPECT_EQ(api.seen().back().query.back().second, "xyz");
}

// Two computers are listed so that choose_device cannot fall back to a lone one. "STAGE-PC"
// matches "stage-pc" regardless of case; with no host name, or one with a stray byte at its end,
// nothing matches and the result is NoDevice, not a guess.
TEST_F(Playback, ThisComputerIsFoundByItsHostName) {
  store_sign_in();
  api.standing(kDevices, json_answer(R"({"devices":[
    {"id":"den","is_restricted":false,"name":"den-pc","type":"Computer"},
    {"id":"me","is_restricted":false,"name":"STAGE-PC","type":"computer"}]})"));
  EXPECT_EQ(client().find_device().value(), "me");
  sim.system.set_host_name(std::nullopt);
  EXPECT_EQ(error_of(client().find_device()), SpotifyError::of(Code::NoDevice));
  sim.system.set_host_name(std::string("stage-pc\xff"));
  EXPECT_EQ(error_of(client().find_device()), SpotifyError::of(Code::NoDevice));
}

// --- playlists and search ------------------------------------------------------------

using Songs = SpotifyFixture;

// The count comes from items.total, then tracks.total, then 0: the first list has both and takes
// 7, not 3.
TEST_F(Songs, PlaylistsSkipNullsAndTakeTheirCounts) {
  store_sign_in();
  api.standing("GET /v1/me/playlists", json_answer(R"({"href":"x","items":[
    {"id":"a1","name":"Both","items":{"total":7,"href":"h"},"tracks":{"total":3}},
    null,
    {"id":"b2","name":"Tracks only","tracks":{"total":3}},
    {"id":"c3","name":"Neither","public":true}],"total":3})"));
  auto lists = client().web_playlists();
  ASSERT_TRUE(lists.ok()) << lists.error().text();
  EXPECT_EQ(lists.value(), (std::vector<Playlist>{{"a1", "Both", 7}, {"b2", "Tracks only", 3}, {"c3", "Neither", 0}}));
  EXPECT_EQ(api.seen().back().query, (std::vector<std::pair<std::string, std::string>>{{"limit", "50"}}));
}

// Seven entries yield four songs. "track" is read when "item" is absent or null, but not when
// "item" is there and incomplete: the third entry has a usable track and is still dropped. The
// episode and the empty entry go too. Artist names are joined for one field, and the first is kept
// in another.
TEST_F(Songs, APlaylistPageTakesItsPlayableEntries) {
  store_sign_in();
  const std::string hit_a =
      R"({"uri":"spotify:track:aaaaaaaaaaaaaaaaaaaaaa","name":"A","artists":[{"name":"X"},{"name":"Y"},{"name":"Z"}],"album":{"name":"AA"},"duration_ms":1000})";
  const std::string hit_b =
      R"({"uri":"spotify:track:bbbbbbbbbbbbbbbbbbbbbb","name":"B","artists":[],"album":{"name":"BB"},"duration_ms":2000})";
  const std::string hit_c =
      R"({"uri":"spotify:track:cccccccccccccccccccccc","name":"C","artists":[{"name":"W"}],"album":{"name":"CC"},"duration_ms":3000})";
  const std::string episode =
      R"({"uri":"spotify:episode:dddddddddddddddddddddd","name":"E","artists":[],"album":{"name":"E"},"duration_ms":1})";
  const std::string twice =
      R"({"uri":"spotify:track:xxxxxxxxxxxxxxxxxxxxxx","uri":"spotify:track:eeeeeeeeeeeeeeeeeeeeee","name":"D","artists":[],"album":{"name":"DD"},"duration_ms":4})";
  api.standing("GET /v1/playlists/abc123/items",
               json_answer(R"({"items":[{"item":)" + hit_a + R"(},{"track":)" + hit_b + R"(},{"item":{"name":"no album"},"track":)" +
                           hit_b + R"(},{"item":null,"track":)" + hit_c + R"(},{"item":)" + episode +
                           R"(},{"item":)" + twice + R"(},{}],"next":"https://next"})"));
  auto page = client().web_playlist_tracks("abc123", 3);
  ASSERT_TRUE(page.ok()) << page.error().text();
  ASSERT_EQ(page->songs.size(), 4u);
  EXPECT_EQ(page->songs[0], (Song{"spotify:track:aaaaaaaaaaaaaaaaaaaaaa", "A", "X, Y, Z", "X", "AA", 1000}));
  EXPECT_EQ(page->songs[1], (Song{"spotify:track:bbbbbbbbbbbbbbbbbbbbbb", "B", "", "", "BB", 2000}));
  EXPECT_EQ(page->songs[2].title, "C");
  // Inside an entry's song a key given twice is not an error: the last one counts.
  EXPECT_EQ(page->songs[3].uri, "spotify:track:eeeeeeeeeeeeeeeeeeeeee");
  EXPECT_TRUE(page->more);
  // The offset is the page number times the page size: 3 * 20 = 60.
  EXPECT_EQ(api.seen().back().query,
            (std::vector<std::pair<std::string, std::string>>{{"limit", "20"}, {"offset", "60"}}));

  // A page whose entries all drop out is still a success, and a null "next" means no further page.
  api.standing("GET /v1/playlists/abc123/items", json_answer(R"({"items":[{"item":{"x":1}}],"next":null})"));
  page = client().web_playlist_tracks("abc123", 0);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->songs.empty());
  EXPECT_FALSE(page->more);
}

// The id becomes part of the request path, so a slash, a question mark or ".." could turn it into
// a different request. Such ids are turned down before a token is fetched.
TEST_F(Songs, OnlyPlainPlaylistIdsAreAskedFor) {
  store_sign_in();
  for (const char* id : {"", "abc/def", "abc?x=1", "ab cd", "..", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_EQ(error_of(client().web_playlist_tracks(id, 0)), SpotifyError::other("that is not a playlist")) << id;
  }
  EXPECT_EQ(api.total() + accounts.total(), 0u);
}

// Ten entries with a null at index 4 give nine songs. The "&" has to be percent-encoded on the way
// out; sent raw it would end q early.
TEST_F(Songs, SearchTakesEveryHitAndSkipsNulls) {
  store_sign_in();
  std::string items;
  for (int i = 0; i < 10; ++i) {
    if (!items.empty()) items += ',';
    if (i == 4) {
      items += "null";
      continue;
    }
    items += R"({"uri":"spotify:track:)" + std::string(21, 'a') + std::to_string(i) +
             R"(","name":"S","artists":[{"name":"A"}],"album":{"name":"L"},"duration_ms":5,"popularity":3})";
  }
  api.standing("GET /v1/search", json_answer(R"({"tracks":{"href":"h","items":[)" + items + "]}}"));
  auto songs = client().web_search("blue & sky");
  ASSERT_TRUE(songs.ok()) << songs.error().text();
  EXPECT_EQ(songs->size(), 9u);
  EXPECT_EQ(api.seen().back().query,
            (std::vector<std::pair<std::string, std::string>>{{"q", "blue & sky"}, {"type", "track"}, {"limit", "10"}}));

  // Unlike a playlist page, an incomplete hit spoils the whole answer.
  api.standing("GET /v1/search", json_answer(R"({"tracks":{"items":[{"uri":"spotify:track:x","name":"S"}]}})"));
  EXPECT_EQ(error_of(client().web_search("x")).code, Code::Other);
}

}  // namespace
}  // namespace lvx
