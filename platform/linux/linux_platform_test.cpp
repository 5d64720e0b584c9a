/*
 * Checks how the data folder is chosen from the environment and that random bytes really arrive.
 * The folder cases run on variables held in a map, so the result does not depend on the machine's
 * own settings.
 */
#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace lvx {
namespace {

// Stands in for the process environment; a name not in the map is unset, while one mapped to "" is
// set but empty.
class MapEnvironment final : public Environment {
 public:
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> vars_;
};

TEST(LinuxFolders, DataFolderFollowsXdgRules) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;  // empty: an error
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/a"}}, "/data/app.lvx.vudev"},
      {{{"HOME", "/home/a"}}, "/home/a/.local/share/app.lvx.vudev"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/a"}}, "/home/a/.local/share/app.lvx.vudev"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/a"}}, "/home/a/.local/share/app.lvx.vudev"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    MapEnvironment env(c.vars);
    LinuxFolders folders(env);
    auto got = folders.data_folder();
    if (c.expected.empty()) {
      EXPECT_FALSE(got.ok());
    } else {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got.value().string(), c.expected);
    }
  }
}

TEST(LinuxRandom, FillsEveryByte) {
  LinuxRandom random;
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(random.fill(a).ok());
  ASSERT_TRUE(random.fill(b).ok());
  // Had fill left the arrays alone, both would still be zero and equal; two random 64-byte blocks
  // practically never match.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lvx
