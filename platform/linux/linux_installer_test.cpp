#include "platform/linux/linux_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// The installer runs on its own, so its mark is awaited for a bounded time.
bool appears(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Writes its own path and whether the descriptor `fd` reached it.
std::string installer_script(const fs::path& mark, int fd = 99) {
  const std::string part = "'" + mark.string() + ".part'";
  return "#!/bin/sh\necho \"$0\" > " + part + "\nif [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo open >> " +
         part + "; else echo closed >> " + part + "; fi\nmv " + part + " '" + mark.string() + "'\n";
}

TEST(LinuxInstaller, PreparesThePackageInAPrivateFolderOfItsOwn) {
  testing::TempDir dir;
  LinuxInstaller installer(dir.path() / "updates");
  auto first = installer.prepare("package bytes");
  auto second = installer.prepare("other bytes");
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->parent_path().parent_path(), dir.path() / "updates");
  EXPECT_EQ(mode_of(first->parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(*first), fs::perms::owner_all);
  std::ifstream in(*first, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "package bytes");
}

TEST(LinuxInstaller, StartsTheProgramItselfWithoutAShell) {
  testing::TempDir dir;
  LinuxInstaller installer(dir.path());
  const fs::path mark = dir.path() / "ran";
  // A descriptor of ours that is not closed on exec, as a library might leave one.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  auto program = installer.prepare(installer_script(mark, ends[0]));
  ASSERT_TRUE(program.ok());
  ASSERT_TRUE(LinuxInstaller::start(*program).ok());
  ASSERT_TRUE(appears(mark));
  ::close(ends[0]);
  ::close(ends[1]);
  std::ifstream in(mark);
  std::string ran;
  std::string fd;
  std::getline(in, ran);
  std::getline(in, fd);
  EXPECT_EQ(ran, program->string());
  EXPECT_EQ(fd, "closed");

  // Bytes that are no program are not handed to a shell to make sense of.
  auto not_a_program = installer.prepare("touch '" + (dir.path() / "shell-ran").string() + "'\n");
  ASSERT_TRUE(not_a_program.ok());
  Status started = LinuxInstaller::start(*not_a_program);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().chain().front(), "the installer could not be started");
  EXPECT_FALSE(fs::exists(dir.path() / "shell-ran"));
}

// The default death-test style forks, so the child sees the same folder as this test.
TEST(LinuxInstaller, AStartedInstallerEndsTheProcessWithCodeZero) {
  testing::TempDir dir;
  LinuxInstaller installer(dir.path());
  const fs::path mark = dir.path() / "ran";
  auto program = installer.prepare(installer_script(mark));
  ASSERT_TRUE(program.ok());
  EXPECT_EXIT((void)installer.start_and_exit(*program), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(appears(mark));

  EXPECT_FALSE(installer.start_and_exit(dir.path() / "missing").ok());
}

}  // namespace
}  // namespace lvx
