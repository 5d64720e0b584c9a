/*
 * Checks the in-memory secret store in two ways: through the platform's store interface, with the
 * recorded calls compared afterwards, and directly, with scripted failures. The first test walks
 * one entry through its whole life and then reads the call log. The second prepares the store with
 * its test-side methods and checks which problem each error reports.
 */
#include "platform/sim/sim_secrets.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace lvx {
namespace {

using Op = SimSecretStore::Op;

TEST(SimSecretStore, KeepsReplacesAndRemovesEntriesThroughThePlatform) {
  SimPlatform sim;
  SecretStore& store = sim.platform().secrets;

  // A missing entry is a successful read that holds nothing, not an error, so value() can be
  // called here.
  EXPECT_EQ(store.get(kSecretGuestsHostKey).value(), std::nullopt);
  ASSERT_TRUE(store.set(kSecretGuestsHostKey, "k1").ok());
  ASSERT_TRUE(store.set(kSecretGuestsHostKey, "k2").ok());
  EXPECT_EQ(store.get(kSecretGuestsHostKey).value(), "k2");
  ASSERT_TRUE(store.remove(kSecretGuestsHostKey).ok());
  ASSERT_TRUE(store.remove(kSecretGuestsHostKey).ok());  // already gone: still success
  EXPECT_EQ(store.get(kSecretGuestsHostKey).value(), std::nullopt);

  // The log holds attempts, not changes: the second remove is listed although it had nothing to
  // delete.
  EXPECT_EQ(sim.secrets.calls(), (std::vector<SimSecretStore::Call>{{Op::Get, "guests-host-key"},
                                                                     {Op::Set, "guests-host-key"},
                                                                     {Op::Set, "guests-host-key"},
                                                                     {Op::Get, "guests-host-key"},
                                                                     {Op::Remove, "guests-host-key"},
                                                                     {Op::Remove, "guests-host-key"},
                                                                     {Op::Get, "guests-host-key"}}));
}

TEST(SimSecretStore, ScriptedFailuresAndUnreadableEntries) {
  SimSecretStore store;
  store.put(std::string(kSecretSpotifyRefreshToken), "r1");
  // The failure is tied to the remove operation, so the get further down still succeeds.
  store.fail(Op::Remove, "the keyring is locked");

  auto removed = store.remove(kSecretSpotifyRefreshToken);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text(), "the keyring is locked");
  EXPECT_EQ(secret_problem(removed.error()), SecretProblem::Store);
  EXPECT_EQ(store.peek(kSecretSpotifyRefreshToken), "r1");  // a failed remove keeps the entry
  EXPECT_EQ(store.get(kSecretSpotifyRefreshToken).value(), "r1");

  store.heal();
  store.put_unreadable(std::string(kSecretSpotifyClientId));
  auto unreadable = store.get(kSecretSpotifyClientId);
  ASSERT_FALSE(unreadable.ok());
  // An entry that exists but cannot be read must differ from both a missing one and a failing
  // store.
  EXPECT_EQ(secret_problem(unreadable.error()), SecretProblem::Unreadable);
  // Failures keep their problem under added contexts.
  EXPECT_EQ(secret_problem(unreadable.error().with_context("could not read the client id")),
            SecretProblem::Unreadable);
}

}  // namespace
}  // namespace lvx
