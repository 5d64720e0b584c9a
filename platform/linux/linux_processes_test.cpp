#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/linux_platform.h"

namespace lvx {
namespace {

TEST(LinuxProcesses, ListsThisProcessWithItsParent) {
  LinuxEnvironment env;
  LinuxProcesses processes(env);
  auto list = processes.list_processes();
  ASSERT_TRUE(list.ok()) << list.error().text();
  const auto self = std::find_if(list->begin(), list->end(),
                                 [](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
  EXPECT_FALSE(self->name.empty());
}

TEST(LinuxProcesses, FindsProgramsOnThePathAndStartsThemWithoutAShell) {
  LinuxEnvironment env;
  LinuxProcesses processes(env);
  auto sh = processes.find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(processes.find_program("no-such-program-of-ours"), std::nullopt);
  EXPECT_EQ(processes.find_program("/no/such/file"), std::nullopt);
  EXPECT_TRUE(processes.start_program(*sh, {"-c", "exit 0"}).ok());
  auto missing = processes.start_program("/no/such/program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace lvx
