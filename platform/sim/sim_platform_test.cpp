/*
 * Checks that scripting the simulated backends is visible through the Platform made from them, and
 * that the random bytes are repeatable.
 */
#include "platform/sim/sim_platform.h"

#include <gtest/gtest.h>

#include <array>

namespace lvx {
namespace {

TEST(SimPlatform, ScriptedValuesAndFailuresReachThroughThePlatform) {
  SimPlatform sim;
  // Taken before any scripting, so the checks below also prove that it sees later changes to the
  // members.
  Platform p = sim.platform();

  sim.env.set("LVX_NO_ACCOUNT", "1");
  EXPECT_EQ(p.env.get("LVX_NO_ACCOUNT"), "1");
  sim.env.unset("LVX_NO_ACCOUNT");
  EXPECT_FALSE(p.env.get("LVX_NO_ACCOUNT").has_value());

  sim.folders.set_data_folder("/tmp/x");
  EXPECT_EQ(p.folders.data_folder().value(), "/tmp/x");
  sim.folders.fail_with("no home");
  EXPECT_EQ(p.folders.data_folder().error().text(), "no home");

  std::array<std::uint8_t, 8> bytes{};
  ASSERT_TRUE(p.random.fill(bytes).ok());
  sim.random.fail_with("no entropy");
  // The scripted text comes last, after the context that fill() puts in front of it.
  EXPECT_EQ(p.random.fill(bytes).error().text(), "could not get random bytes: no entropy");
}

TEST(SimRandom, SameSeedSameBytes) {
  // Two separate generators, so equal output can only come from the equal seed.
  SimRandom a(42), b(42);
  std::array<std::uint8_t, 16> x{}, y{};
  ASSERT_TRUE(a.fill(x).ok());
  ASSERT_TRUE(b.fill(y).ok());
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace lvx

namespace lvx {
namespace {

TEST(SimLauncher, RecordsAddressesAndActsAsTheProgram) {
  SimPlatform sim;
  Platform p = sim.platform();
  std::string seen;
  sim.launcher.set_on_open([&](const std::string& uri) { seen = uri; });
  // The callback has already run when open_uri returns, so the next line can check what it saw
  // without waiting.
  ASSERT_TRUE(p.launcher.open_uri("https://example.test/a?b=c").ok());
  EXPECT_EQ(seen, "https://example.test/a?b=c");
  sim.launcher.fail_with("no browser");
  EXPECT_EQ(p.launcher.open_uri("https://example.test/x").error().text(), "no browser");
  // Two opens were asked for, but the failed one leaves no record.
  EXPECT_EQ(sim.launcher.opened(), std::vector<std::string>{"https://example.test/a?b=c"});

  EXPECT_EQ(p.system.host_name(), "sim-computer");
  sim.system.set_host_name(std::nullopt);
  EXPECT_EQ(p.system.host_name(), std::nullopt);
}

}  // namespace
}  // namespace lvx
