/*
 * Runs the whole sign-in against a fake accounts service, with a thread playing the browser.
 * browse_back hooks the simulated launcher; when sign_in opens the address, the hook starts that
 * thread, which sends real requests to the loopback listener and records the answers in `visit`.
 * So browse_back must come before sign_in, and browser.get() must come before `visit` is read,
 * because it waits for the thread and passes on its exceptions. Most tests keep secrets in a
 * simulated store; the last fixture swaps in a real one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "common/crypto.h"
#include "common/log.h"
#include "platform/linux/libsecret_store.h"
#include "spotify/browser.h"
#include "spotify/client.h"
#include "spotify/client_fixture.h"
#include "spotify/loopback.h"

namespace lvx {
namespace {

using Code = SpotifyError::Code;
using namespace std::chrono_literals;

// An answer without a line break comes back whole, since find then gives npos and substr takes
// everything.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// What the test's browser saw and did.
struct BrowserVisit {
  std::string address;
  std::string redirect_uri;
  std::string state;
  // Taken from redirect_uri, so it is the port the client announced, which can differ from the one
  // it was set up with.
  std::uint16_t port = 0;
  std::vector<std::string> statuses;  // of the wrong requests first, then of the last one
  std::string last_answer;
};

std::uint16_t port_of(const std::string& redirect_uri) {
  const std::size_t colon = redirect_uri.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(colon + 1)));
}

// The sign-in waits with real time: the browser is a thread of its own.
class SignIn : public SpotifyFixture {
 protected:
  // The clock is the system's, while the other parts come from the simulation. `secrets` is looked
  // up at each call, so a derived fixture can choose another store before a client is built.
  Platform platform() override {
    return Platform{system_clock(), sim.env, sim.folders, sim.random, *secrets, sim.launcher, sim.system, sim.media,
                    sim.processes, sim.desktop, sim.com, sim.sound, sim.awake};
  }

  // The thread uses members of this fixture and must end before they go, also when a failed
  // assertion left the test early. After a get() the future is no longer valid and there is
  // nothing to wait for.
  void TearDown() override {
    if (browser.valid()) browser.wait();
  }

  // The browser comes back with `code` (none: the user declined), after trying the
  // listener with requests that must not end the wait.
  void browse_back(std::optional<std::string> code, bool try_wrong_ones = true) {
    // The captures are copies because the hook runs after browse_back has returned. It only starts
    // the thread, so the launcher returns at once and sign_in can go on to its wait.
    sim.launcher.set_on_open([this, code, try_wrong_ones](const std::string& address) {
      browser = std::async(std::launch::async, [this, code, try_wrong_ones, address] {
        BrowserVisit& v = visit;
        v.address = address;
        const std::string query = address.substr(address.find('?') + 1);
        v.redirect_uri = query_value(query, "redirect_uri").value_or("");
        v.state = query_value(query, "state").value_or("");
        v.port = port_of(v.redirect_uri);
        // The fake must know the code, challenge and redirect address before the callback is sent,
        // because the exchange can follow right after it. A declined sign-in has no exchange to
        // expect.
        if (code) accounts.expect_sign_in(*code, query_value(query, "code_challenge").value_or(""), v.redirect_uri);
        if (try_wrong_ones) {
          // In order: another path, a wrong state, a path that merely begins like the callback, a
          // wrong method and a lower-case method. The last three carry the right state, so a
          // listener that checked the state alone would accept them.
          for (const std::string& request : std::vector<std::string>{
                   "GET /favicon.ico HTTP/1.1\r\n\r\n",
                   "GET /callback?code=" + code.value_or("x") + "&state=not-" + v.state + " HTTP/1.1\r\n\r\n",
                   "GET /callbacks?code=x&state=" + v.state + " HTTP/1.1\r\n\r\n",
                   "POST /callback?code=x&state=" + v.state + " HTTP/1.1\r\n\r\n",
                   "get /callback?code=x&state=" + v.state + " HTTP/1.1\r\n\r\n",
               }) {
            v.statuses.push_back(status_line(browse(v.port, request)));
          }
        }
        // Here state comes before code, and in the wrong request above code comes first: the
        // listener must not depend on the order of the keys.
        const std::string back = code ? "GET /callback?state=" + v.state + "&code=" + *code + " HTTP/1.1\r\n\r\n"
                                      : "GET /callback?error=access_denied&state=" + v.state + " HTTP/1.1\r\n\r\n";
        v.last_answer = browse(v.port, back);
        v.statuses.push_back(status_line(v.last_answer));
      });
    });
  }

  // Points at the simulated store unless a derived SetUp changes it.
  SecretStore* secrets = &sim.secrets;
  BrowserVisit visit;
  std::future<void> browser;
};

// One for each wrong request in browse_back; the two lists must change together.
const std::vector<std::string> kFourOhFours(5, "HTTP/1.1 404 Not Found");

TEST_F(SignIn, ThroughTheBrowserOnPort8888AndOnTheFallBackPort) {
  // Port 8888 is the registered one; another program may hold it on a shared machine.
  auto probe = LoopbackListener::open(8888);
  // The probe shows whether the port is free on this machine; if not, the test is skipped, as its
  // first half could not hold.
  if (!probe.ok()) GTEST_SKIP() << "port 8888 is taken here: " << probe.error().text();
  probe = LoopbackListener::open(0);  // lets 8888 go

  SpotifyServices s = services();
  s.sign_in_port = 8888;
  WebSpotifyClient on_8888(platform(), SpotifyClientOptions{s, nullptr, nullptr});
  browse_back("code-one");
  ASSERT_TRUE(on_8888.sign_in(kClientId).ok());
  browser.get();
  EXPECT_EQ(visit.port, 8888);
  EXPECT_EQ(visit.redirect_uri, "http://127.0.0.1:8888/callback");
  // Five refusals, then the answer to the real callback, in the order the thread sent them.
  auto statuses = kFourOhFours;
  statuses.push_back("HTTP/1.1 200 OK");
  EXPECT_EQ(visit.statuses, statuses);
  EXPECT_TRUE(std::string_view(visit.last_answer).ends_with(kSignedInMessage));
  // The token exchange has to repeat the redirect address of the authorization request, so both
  // are compared as whole strings.
  EXPECT_EQ(accounts.seen().back().form[4], (std::pair<std::string, std::string>{"redirect_uri", visit.redirect_uri}));
  EXPECT_TRUE(on_8888.is_signed_in());

  // With 8888 taken the system picks a port, and the exchange names that one too.
  auto holder = LoopbackListener::open(8888);
  // `holder` stays alive to the end of the test and so keeps 8888 taken during the second sign-in.
  ASSERT_TRUE(holder.ok());
  // The statuses are appended, so without this reset the second visit would add to those of the
  // first.
  visit = {};
  WebSpotifyClient elsewhere(platform(), SpotifyClientOptions{s, nullptr, nullptr});
  browse_back("code-two");
  ASSERT_TRUE(elsewhere.sign_in(kClientId).ok());
  browser.get();
  EXPECT_NE(visit.port, 8888);
  EXPECT_EQ(visit.redirect_uri, "http://127.0.0.1:" + std::to_string(visit.port) + "/callback");
  EXPECT_EQ(accounts.seen().back().form[4], (std::pair<std::string, std::string>{"redirect_uri", visit.redirect_uri}));
}

TEST_F(SignIn, TheAuthorizationAddressAsksForPkceInOrder) {
  browse_back("the-code", false);
  ASSERT_TRUE(client().sign_in(kClientId).ok());
  browser.get();
  const std::string prefix = accounts.base_url() + "/authorize?";
  ASSERT_TRUE(visit.address.starts_with(prefix)) << visit.address;
  const std::string query = visit.address.substr(prefix.size());
  std::vector<std::string> keys;
  // Collects the text before each '='. For "a=1&b=2" the first round ends at 3 and keeps "a", the
  // second starts at 4, ends at 7 and keeps "b", and the next start, 8, is past the end.
  for (std::size_t start = 0; start < query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    keys.push_back(query.substr(start, query.find('=', start) - start));
    start = end + 1;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "code_challenge_method",
                                            "code_challenge", "state", "scope"}));
  EXPECT_NE(query.find("&scope=user-read-playback-state+user-modify-playback-state+playlist-read-private+"
                       "playlist-read-collaborative"),
            std::string::npos);
  EXPECT_NE(query.find("response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_EQ(visit.state.size(), 64u);
  const std::string challenge = query_value(query, "code_challenge").value();
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43 characters of
  // base64url without padding.
  EXPECT_EQ(challenge.size(), 43u);
  // The verifier the exchange sent belongs to that challenge (the fake checked it too).
  const auto form = accounts.seen().back().form;
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[3].first, "code_verifier");
  EXPECT_EQ(form[3].second.size(), 64u);
  // Works out the challenge again from the verifier that was sent, independent of the fake's own
  // check.
  EXPECT_EQ(base64url(sha256(form[3].second)), challenge);
}

TEST_F(SignIn, AfterwardsBothEntriesAreStoredTheTokenIsCachedAndNoDeviceIsRemembered) {
  store_sign_in();
  api.standing("GET /v1/me/player/devices", one_computer("old"));
  // This first lookup makes the client remember a device, so that the count of 2 below can show
  // that the sign-in dropped it.
  ASSERT_TRUE(client().find_device().ok());
  browse_back("fresh-code", false);
  // The blanks and line break around the id must be trimmed, for the stored entry is compared with
  // the bare id.
  ASSERT_TRUE(client().sign_in("  \n" + std::string(kClientId) + " \t").ok());
  browser.get();
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyClientId), kClientId);
  // Written with == inside EXPECT_TRUE so that a failure does not print the tokens, as EXPECT_EQ
  // would.
  EXPECT_TRUE(sim.secrets.peek(kSecretSpotifyRefreshToken) == accounts.refresh_token());
  const std::size_t token_requests = accounts.count("POST /api/token");
  ASSERT_TRUE(client().web_pause().ok());
  EXPECT_EQ(accounts.count("POST /api/token"), token_requests) << "the exchange's token is used";
  EXPECT_EQ(api.count("GET /v1/me/player/devices"), 2u) << "the device is looked up afresh";
  EXPECT_FALSE(client().is_signing_in());
}

TEST_F(SignIn, WithoutAClientIdTheStoredOneIsUsedAndStoredAgain) {
  sim.secrets.put(std::string(kSecretSpotifyClientId), kClientId);
  browse_back("code", false);
  ASSERT_TRUE(client().sign_in(std::nullopt).ok());
  browser.get();
  // The entry holds the same id before and after, so its value proves nothing; the recorded Set
  // call shows that it was written again.
  const auto calls = sim.secrets.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      SimSecretStore::Call{SimSecretStore::Op::Set, std::string(kSecretSpotifyClientId)}),
            calls.end());
  EXPECT_TRUE(client().is_signed_in());
}

TEST_F(SignIn, AClientIdMustBe32HexadecimalDigits) {
  const std::string good = kClientId;
  // One digit short, one too many, a letter outside the hexadecimal digits, an empty id and one of
  // blanks alone.
  for (const std::string& id : {good.substr(1), good + "0", "G" + good.substr(1), std::string(), std::string("   ")}) {
    EXPECT_EQ(error_of(client().sign_in(id)), SpotifyError::of(Code::UnknownClientId)) << id;
  }
  EXPECT_EQ(error_of(client().sign_in(std::nullopt)), SpotifyError::of(Code::UnknownClientId));
  // The id is checked before the launcher is used, so a bad one opens no browser.
  EXPECT_TRUE(sim.launcher.opened().empty());
  EXPECT_FALSE(client().is_signing_in());
}

TEST_F(SignIn, DecliningInTheBrowserKeepsAnEarlierSignIn) {
  store_sign_in();
  browse_back(std::nullopt, false);
  EXPECT_EQ(error_of(client().sign_in(kClientId)), SpotifyError::of(Code::SignInCancelled));
  browser.get();
  // Declining is a valid callback: it gets a 200 and ends the wait, unlike the wrong requests,
  // which get a 404.
  EXPECT_EQ(visit.statuses, std::vector<std::string>{"HTTP/1.1 200 OK"});
  EXPECT_TRUE(std::string_view(visit.last_answer).ends_with(kDeclinedMessage));
  EXPECT_TRUE(client().is_signed_in());
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyRefreshToken), kStoredRefresh);
  // The refresh token from before is not only still stored but still usable for a new access
  // token.
  EXPECT_TRUE(client().access_token().ok());
}

TEST_F(SignIn, CancelEndsTheWaitAtOnceAndASecondSignInIsRefused) {
  // A cancel while nothing runs is forgotten by the next sign-in.
  client().cancel_sign_in();
  // No browse_back here, so nobody answers the listener and sign_in stays in its wait on a thread
  // of its own.
  auto running = std::async(std::launch::async, [&] { return client().sign_in(kClientId); });
  // Waits until the address was opened. The second condition ends the loop if sign_in returns
  // early, and its 1 ms wait keeps the loop from spinning.
  while (sim.launcher.opened().empty() && running.wait_for(1ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(running.wait_for(200ms), std::future_status::timeout) << "the sign-in waits for the browser";
  EXPECT_TRUE(client().is_signing_in());
  // The refusal must not disturb the first sign-in, which is checked to be still running right
  // after.
  EXPECT_EQ(error_of(client().sign_in(kClientId)), SpotifyError::other("already signing in"));
  EXPECT_TRUE(client().is_signing_in());

  const auto asked = std::chrono::steady_clock::now();
  client().cancel_sign_in();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  // The cancel has to wake the waiting sign-in promptly; running out some longer time limit would
  // not do.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_EQ(error_of(running.get()), SpotifyError::of(Code::SignInCancelled));
  EXPECT_FALSE(client().is_signing_in());
}

TEST_F(SignIn, FailuresAfterTheBrowserLeaveTheSignInAsItWas) {
  sim.launcher.fail_with("no browser is set up");
  EXPECT_EQ(error_of(client().sign_in(kClientId)), SpotifyError::other("could not open the browser: no browser is set up"));
  sim.launcher.heal();
  EXPECT_FALSE(client().is_signing_in());

  // The queued answer is given to the next token request, so the browser part succeeds and the
  // failure comes from the exchange.
  accounts.queue("POST /api/token", testing::json_answer(R"({"error":"invalid_client"})", 400));
  browse_back("c1", false);
  EXPECT_EQ(error_of(client().sign_in(kClientId)), SpotifyError::of(Code::UnknownClientId));
  browser.get();

  // This answer reads without error, because refresh_token is optional in the record; it is the
  // sign-in that insists on one.
  accounts.queue("POST /api/token", testing::json_answer(R"({"access_token":"a-Secret","expires_in":3600})"));
  browse_back("c2", false);
  EXPECT_EQ(error_of(client().sign_in(kClientId)), SpotifyError::other("Spotify sent no refresh token"));
  browser.get();

  sim.secrets.fail(SimSecretStore::Op::Set, "the keyring is locked");
  browse_back("c3", false);
  EXPECT_EQ(error_of(client().sign_in(kClientId)), SpotifyError::other("the password store said: the keyring is locked"));
  browser.get();
  // After the four failures nothing is left behind: the client is not signed in and the store has
  // no refresh token.
  EXPECT_FALSE(client().is_signed_in());
  EXPECT_EQ(sim.secrets.peek(kSecretSpotifyRefreshToken), std::nullopt);
}

// No token, and no sign-in code, reaches a log line or an error text in a whole sign-in
// with a refresh that rotates the token while the store refuses to save it.
TEST_F(SignIn, TokensNeverReachTheLogOrAnErrorText) {
  LogCapture log;
  std::vector<std::string> texts;
  accounts.set_rotating(true);
  accounts.set_expires_in(30);
  browse_back("code-Secret-77");
  ASSERT_TRUE(client().sign_in(kClientId).ok());
  browser.get();
  sim.secrets.fail(SimSecretStore::Op::Set, "the keyring is locked");
  api.standing("GET /v1/me/player/devices", one_computer());
  ASSERT_TRUE(client().find_device().ok());
  ASSERT_TRUE(client().find_device().ok());
  ledger.revoke_all();
  // expires_in is a string here, so the reader's error would quote it. The same text serves as the
  // token, and the search below shows whether the quote was removed.
  accounts.queue("POST /api/token", testing::json_answer(R"({"access_token":"tok-Secret-9","expires_in":"tok-Secret-9"})"));
  auto bad_grant = client().access_token();
  ASSERT_FALSE(bad_grant.ok());
  texts.push_back(bad_grant.error().text());
  // The fake now expects another refresh token, so the client's own is refused and the next call
  // fails with a signed-out error to check.
  accounts.set_refresh_token("no-longer");
  sim.secrets.heal();
  auto signed_out = client().find_device();
  ASSERT_FALSE(signed_out.ok());
  texts.push_back(signed_out.error().text());
  texts.push_back(visit.last_answer);

  auto secrets = accounts.tokens_given();
  secrets.push_back("code-Secret-77");
  secrets.push_back("tok-Secret-9");
  // Two secrets were added by hand, so at least two must come from the fake. This and the check
  // for log lines keep the loops below from passing with nothing to compare.
  ASSERT_GE(secrets.size(), 4u);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  lines.insert(lines.end(), texts.begin(), texts.end());
  for (const auto& line : lines) {
    for (const auto& secret : secrets) {
      // Compared without printing either side.
      EXPECT_TRUE(line.find(secret) == std::string::npos) << "a secret leaked into a text";
    }
  }
}

// The same entries on a real Secret Service (the test services start one with an
// unlocked keyring); each run uses a service name of its own.
class RealSecretService : public SignIn {
 protected:
  void SetUp() override {
    SignIn::SetUp();
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    // A session bus can exist without a working store behind it, so a trial entry is written and
    // then removed.
    if (!store.set("probe", "probe").ok()) GTEST_SKIP() << "no Secret Service takes entries";
    (void)store.remove("probe");
    secrets = &store;
  }
  void TearDown() override {
    SignIn::TearDown();
    // The client was given `store`, a member of this derived class that is destroyed before the
    // base's members, so it is dropped while the store still exists.
    client_.reset();
    (void)store.remove(kSecretSpotifyClientId);
    (void)store.remove(kSecretSpotifyRefreshToken);
  }
  LibsecretStore store{"Lorvane Vudev test " + std::to_string(::getpid())};
};

TEST_F(RealSecretService, SignInRefreshAndSignOutKeepTheirEntries) {
  EXPECT_FALSE(client().has_client_id());
  accounts.set_rotating(true);
  browse_back("real-code", false);
  ASSERT_TRUE(client().sign_in(kClientId).ok());
  browser.get();
  EXPECT_EQ(store.get(kSecretSpotifyClientId).value(), kClientId);
  EXPECT_TRUE(store.get(kSecretSpotifyRefreshToken).value() == accounts.refresh_token());

  // A later start is signed in from the store, and a refresh saves the rotated token.
  client_.reset();
  EXPECT_TRUE(client().is_signed_in());
  EXPECT_TRUE(client().has_client_id());
  // The new client has no access token yet and must refresh. With rotation on, that yields a new
  // refresh token, which has to reach the store.
  ASSERT_TRUE(client().access_token().ok());
  EXPECT_TRUE(store.get(kSecretSpotifyRefreshToken).value() == accounts.refresh_token());

  ASSERT_TRUE(client().sign_out().ok());
  EXPECT_EQ(store.get(kSecretSpotifyRefreshToken).value(), std::nullopt);
  // Signing out removes the refresh token alone; the client id stays for a later sign-in, and by
  // itself does not count as signed in.
  EXPECT_EQ(store.get(kSecretSpotifyClientId).value(), kClientId);
  client_.reset();
  EXPECT_FALSE(client().is_signed_in());
}

}  // namespace
}  // namespace lvx
