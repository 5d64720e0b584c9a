/*
 * Checks how host keys are loaded and made, first against simulated stores and random sources that
 * can be told to fail, then against the session's Secret Service. The simulated store records its
 * calls, so the tests look at whether a write was attempted as well as at the returned key or
 * error text. A slowed-down store and eight threads put the lock inside host_key to the test.
 */
#include "guests/key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "platform/linux/libsecret_store.h"
#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_secrets.h"

namespace lvx {
namespace {

using ::testing::MatchesRegex;

TEST(HostKey, IsMadeOnceAndThenReadBack) {
  SimSecretStore store;
  SimRandom random(7);
  EXPECT_EQ(load_host_key(store).value(), std::nullopt);
  auto made = host_key(store, random);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_THAT(*made, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(store.peek(kSecretGuestsHostKey), *made);
  EXPECT_EQ(load_host_key(store).value(), *made);
  EXPECT_EQ(host_key(store, random).value(), *made);
}

TEST(HostKey, AStoredKeyIsReturnedAsItIsAndNoneIsMade) {
  SimSecretStore store;
  store.put(std::string(kSecretGuestsHostKey), "Not Hex At All");
  // A random source that fails shows the early return: had host_key tried to make a key, the
  // result would be an error and not the stored text. The stored text is not checked for being
  // hexadecimal.
  SimRandom random;
  random.fail_with("must not be asked");
  EXPECT_EQ(host_key(store, random).value(), "Not Hex At All");
  EXPECT_EQ(load_host_key(store).value(), "Not Hex At All");
  for (const auto& call : store.calls()) EXPECT_NE(call.op, SimSecretStore::Op::Set);
}

TEST(HostKey, StoreFailuresAreWordedForTheProgram) {
  SimRandom random;
  {
    SimSecretStore store;
    store.put_unreadable(std::string(kSecretGuestsHostKey));
    EXPECT_EQ(load_host_key(store).error().text(), "the password store has an unreadable entry");
    EXPECT_EQ(host_key(store, random).error().text(), "the password store has an unreadable entry");
    // An unreadable entry has to come back as an error and not as a missing one, because host_key
    // makes and stores a key whenever the entry is missing.
    for (const auto& call : store.calls()) EXPECT_NE(call.op, SimSecretStore::Op::Set) << "an unreadable entry is kept";
  }
  {
    SimSecretStore store;
    store.fail(SimSecretStore::Op::Get, "the keyring is locked");
    EXPECT_EQ(load_host_key(store).error().text(), "the password store said: the keyring is locked");
    EXPECT_EQ(host_key(store, random).error().text(), "the password store said: the keyring is locked");
  }
  {
    SimSecretStore store;
    // Only Set fails, so the lookup still finds no entry and a key is made. The caller must get
    // the error and not a key that was never stored.
    store.fail(SimSecretStore::Op::Set, "no room left");
    EXPECT_EQ(host_key(store, random).error().text(), "the password store said: no room left");
    EXPECT_EQ(store.peek(kSecretGuestsHostKey), std::nullopt);
  }
  {
    SimSecretStore store;
    SimRandom broken;
    broken.fail_with("no entropy");
    EXPECT_EQ(host_key(store, broken).error().text(), "could not make a host key: could not get random bytes: no entropy");
  }
}

// A store that answers slowly, so calls at the same moment really overlap.
class SlowStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view user) override {
    // Without the lock in host_key, the threads would all find no entry during this pause and each
    // would go on to store a key of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return inner.get(user);
  }
  Status set(std::string_view user, std::string_view secret) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return inner.set(user, secret);
  }
  Status remove(std::string_view user) override { return inner.remove(user); }
  SimSecretStore inner;
};

TEST(HostKey, FirstCallsAtTheSameMomentMakeOneKey) {
  SlowStore store;
  LinuxRandom random;
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each thread writes only its own element of a vector that no longer grows, so the results
    // need no lock. If every call failed, the set below would still have size one; comparing with
    // the stored key catches that.
    threads.emplace_back([&, i] { keys[i] = host_key(store, random).value_or(std::string("failed")); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(store.inner.peek(kSecretGuestsHostKey), keys[0]);
  int sets = 0;
  for (const auto& call : store.inner.calls()) sets += call.op == SimSecretStore::Op::Set;
  EXPECT_EQ(sets, 1);
}

// On the session's Secret Service (tools/with-test-services.sh starts a private one).
TEST(HostKey, OnTheRealSecretService) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
  // The process id keeps simultaneous runs apart, so the first load can expect no entry.
  LibsecretStore store("Lorvane Vudev test guests " + std::to_string(::getpid()));
  if (auto probe = store.set("probe", "probe"); !probe.ok()) GTEST_SKIP() << "no Secret Service takes entries";
  (void)store.remove("probe");
  LinuxRandom random;

  EXPECT_EQ(load_host_key(store).value(), std::nullopt);
  auto made = host_key(store, random);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_THAT(*made, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(load_host_key(store).value(), *made);
  EXPECT_EQ(host_key(store, random).value(), *made);
  // The comparisons above are EXPECTs, so a mismatch still reaches this removal of the test's
  // entry.
  EXPECT_TRUE(store.remove(kSecretGuestsHostKey).ok());
}

}  // namespace
}  // namespace lvx
