#include "platform/linux/libsecret_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/libsecret_schema.h"

namespace lvx {
namespace {

// Runs against the Secret Service of the session (tools/with-test-services.sh starts a
// private one with an unlocked keyring); skipped when none answers.
class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    // A keyring that is locked (no one to type its password) answers lookups but refuses
    // every store, so the probe writes.
    auto probe = store.set("probe", "probe");
    if (!probe.ok()) GTEST_SKIP() << "no Secret Service takes entries: " << probe.error().text();
    (void)store.remove("probe");
  }
  void TearDown() override {
    for (const auto user : {kSecretSpotifyClientId, kSecretSpotifyRefreshToken, kSecretGuestsHostKey}) {
      (void)store.remove(user);
    }
  }

  // Its own service name per process, so parallel runs and the program's entries never meet.
  const std::string service = "Lorvane Vudev test " + std::to_string(::getpid());
  LibsecretStore store{service};
};

TEST_F(LibsecretStoreTest, EntriesAreKeptReplacedAndRemovedPerUser) {
  EXPECT_EQ(store.get(kSecretGuestsHostKey).value(), std::nullopt);

  ASSERT_TRUE(store.set(kSecretSpotifyClientId, "0123456789abcdef0123456789abcdef").ok());
  ASSERT_TRUE(store.set(kSecretSpotifyRefreshToken, "first").ok());
  ASSERT_TRUE(store.set(kSecretSpotifyRefreshToken, "second").ok());
  ASSERT_TRUE(store.set(kSecretGuestsHostKey, "ключ 🔑 with\nnew line").ok());

  EXPECT_EQ(store.get(kSecretSpotifyClientId).value(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(store.get(kSecretSpotifyRefreshToken).value(), "second");
  EXPECT_EQ(store.get(kSecretGuestsHostKey).value(), "ключ 🔑 with\nnew line");

  ASSERT_TRUE(store.remove(kSecretSpotifyRefreshToken).ok());
  ASSERT_TRUE(store.remove(kSecretSpotifyRefreshToken).ok());  // already gone: still success
  EXPECT_EQ(store.get(kSecretSpotifyRefreshToken).value(), std::nullopt);
  EXPECT_EQ(store.get(kSecretSpotifyClientId).value(), "0123456789abcdef0123456789abcdef");

  // Another service name does not see these entries.
  LibsecretStore other(service + " other");
  EXPECT_EQ(other.get(kSecretSpotifyClientId).value(), std::nullopt);
}

TEST_F(LibsecretStoreTest, SecretThatIsNotTextIsUnreadableNotMissing) {
  // Written past the store's own check, as another program could have left it.
  SecretValue* value = secret_value_new("\xff\xfe\x80", 3, "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      lvx_secret_schema(), SECRET_COLLECTION_DEFAULT, "test", value, nullptr, &error, "service", service.c_str(),
      "user", std::string(kSecretGuestsHostKey).c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) g_error_free(error);
  ASSERT_TRUE(stored);

  auto got = store.get(kSecretGuestsHostKey);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(secret_problem(got.error()), SecretProblem::Unreadable);
  EXPECT_EQ(got.error().text(), "the entry's secret is not UTF-8 text");

  auto refused = store.set(kSecretGuestsHostKey, "\xc3\x28");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "the secret is not UTF-8 text");
}

TEST(LibsecretStore, ProgramEntriesLiveUnderTheProductName) { EXPECT_EQ(kSecretService, "Lorvane Vudev"); }

}  // namespace
}  // namespace lvx
