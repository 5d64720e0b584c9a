/*
 * Gives the client tests a fresh set of local fake servers, a simulated platform and one client
 * per test. SetUp starts the servers before services() copies their addresses, and client() builds
 * the client on first use, so a test can fill the secret store or change the environment
 * beforehand. The accounts and Web API fakes share one token ledger, which lets a test revoke
 * tokens behind the client's back.
 */
#pragma once
// The client against the fake services on 127.0.0.1, on the simulated platform.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/sim_platform.h"
#include "spotify/client.h"
#include "tests/support/spotify/fake_spotify.h"

namespace lvx {

inline constexpr const char* kClientId = "0123456789abcdef0123456789ABCDEF";
inline constexpr const char* kStoredRefresh = "stored-refresh-Qq1";

class SpotifyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(accounts.start().ok());
    ASSERT_TRUE(api.start().ok());
    ASSERT_TRUE(open.start().ok());
    sim.system.set_host_name("stage-pc");
  }

  // As after an earlier sign-in: both entries stored and known to the service.
  void store_sign_in() {
    sim.secrets.put(std::string(kSecretSpotifyClientId), kClientId);
    sim.secrets.put(std::string(kSecretSpotifyRefreshToken), kStoredRefresh);
    accounts.set_refresh_token(kStoredRefresh);
  }

  SpotifyServices services() const {
    SpotifyServices s;
    s.accounts = accounts.base_url();
    s.web_api = api.base_url();
    s.catalogue = open.base_url();
    s.lookup = open.base_url();
    s.open_site = open.base_url();
    s.sign_in_port = 0;
    return s;
  }

  virtual Platform platform() { return sim.platform(); }

  WebSpotifyClient& client() {
    if (!client_) client_ = spotify_client_new(platform(), SpotifyClientOptions{services(), nullptr, nullptr});
    return *client_;
  }

  static SpotifyError error_of(const Error& error) { return spotify_error_of(error); }
  template <class T>
  static SpotifyError error_of(const Result<T>& result) {
    EXPECT_FALSE(result.ok());
    // A success has no error to read, and EXPECT_FALSE does not stop the test, so a made-up error
    // goes back and the caller's comparison fails too.
    return result.ok() ? SpotifyError::other("(succeeded)") : spotify_error_of(result.error());
  }

  testing::TokenLedger ledger;
  testing::FakeAccounts accounts{ledger, kClientId};
  testing::FakeWebApi api{ledger};
  testing::FakeOpenSearch open;
  SimPlatform sim;
  // Declared last so it is destroyed first: the client can save a waiting refresh token as it
  // goes, which needs sim still alive.
  std::shared_ptr<WebSpotifyClient> client_;
};

// A devices answer with one computer named like the simulated host.
inline testing::Canned one_computer(const std::string& id = "dev-1") {
  return testing::json_answer(R"({"devices":[{"id":")" + id +
                              R"(","is_active":false,"is_restricted":false,"name":"stage-pc","type":"Computer","volume_percent":80}]})");
}

}  // namespace lvx
