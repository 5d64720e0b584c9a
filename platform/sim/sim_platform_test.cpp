#include "platform/sim/sim_platform.h"

#include <gtest/gtest.h>

#include <array>

namespace lvx {
namespace {

TEST(SimPlatform, ScriptedValuesAndFailuresReachThroughThePlatform) {
  SimPlatform sim;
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
  EXPECT_EQ(p.random.fill(bytes).error().text(), "could not get random bytes: no entropy");
}

TEST(SimRandom, SameSeedSameBytes) {
  SimRandom a(42), b(42);
  std::array<std::uint8_t, 16> x{}, y{};
  ASSERT_TRUE(a.fill(x).ok());
  ASSERT_TRUE(b.fill(y).ok());
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace lvx
