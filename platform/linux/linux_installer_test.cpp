#include "platform/linux/linux_installer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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

// A package is up to 512 MiB in the data folder: it goes when its installer does not run.
TEST(LinuxInstaller, APackageWhoseInstallerCannotStartIsRemoved) {
  testing::TempDir dir;
  LinuxInstaller installer(dir.path());
  auto prepared = installer.prepare("not a program\n");
  ASSERT_TRUE(prepared.ok());
  Status started = installer.start_and_exit(*prepared);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), "the installer could not be started: Exec format error");
  EXPECT_FALSE(fs::exists(prepared->parent_path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Under a file size limit, so the write fails part way.
[[noreturn]] void prepare_beyond_the_size_limit(const fs::path& parent) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &small);
  LinuxInstaller installer(parent);
  auto prepared = installer.prepare(std::string(64 * 1024, 'x'));
  if (prepared.ok()) {
    std::fputs("the package was written whole\n", stderr);
    std::_Exit(1);
  }
  std::fprintf(stderr, "%s\n", prepared.error().text().c_str());
  std::_Exit(fs::is_empty(parent) ? 0 : 2);
}

// The child process keeps the limit to itself.
TEST(LinuxInstaller, APackageThatCannotBeWrittenWholeLeavesNothing) {
  testing::TempDir dir;
  EXPECT_EXIT(prepare_beyond_the_size_limit(dir.path()), ::testing::ExitedWithCode(0),
              "^the installer could not be written: File too large\n$");
}

TEST(LinuxInstaller, ClearsWhatAnEarlierRunLeftAndNothingElse) {
  testing::TempDir dir;
  LinuxInstaller earlier(dir.path());
  auto first = earlier.prepare("an installer that ran");
  auto second = earlier.prepare("another");
  ASSERT_TRUE(first.ok() && second.ok());
  fs::create_directories(dir.path() / "photos");
  std::ofstream(dir.path() / "lvx-update.notes") << "a file of that name is not ours";

  LinuxInstaller installer(dir.path());
  ASSERT_TRUE(installer.clear_left_overs().ok());
  EXPECT_FALSE(fs::exists(first->parent_path()));
  EXPECT_FALSE(fs::exists(second->parent_path()));
  EXPECT_TRUE(fs::exists(dir.path() / "photos"));
  EXPECT_TRUE(fs::exists(dir.path() / "lvx-update.notes"));

  // Nothing there yet is nothing to clear.
  EXPECT_TRUE(LinuxInstaller(dir.path() / "never made").clear_left_overs().ok());
}

}  // namespace
}  // namespace lvx
