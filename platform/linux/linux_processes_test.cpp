/*
 * Tests the process backend against the live system and against a made-up /proc tree. The live
 * tests look for this process in the list, start programs and list while processes come and go;
 * the made-up tree sets users and sessions that a plain test run could not arrange. One test needs
 * root and is skipped otherwise.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/process_churn.h"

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
  // Success means that the exec took place; the program's exit code is not reported.
  EXPECT_TRUE(processes.start_program(*sh, {"-c", "exit 0"}).ok());
  // The failure happens in the grandchild's exec, and its errno travels back through the pipe to
  // become this text.
  auto missing = processes.start_program("/no/such/program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(LinuxProcesses, ListsWhileThousandsOfProcessesStartAndEnd) {
  LinuxEnvironment env;
  LinuxProcesses processes(env);
  test::ProcessCount count;
  test::ProcessChurn churn;
  ASSERT_TRUE(churn.running());
  const auto self = static_cast<std::uint32_t>(::getpid());
  int rounds = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  // Runs for at least 3 seconds, then goes on until 2,000 processes have been made, giving up
  // after 60 seconds so that a slow machine fails the count below instead of hanging.
  while (elapsed() < std::chrono::seconds(3) || (count.made() < 2'000 && elapsed() < std::chrono::seconds(60))) {
    // Declared outside the assertion, whose statement has a scope of its own, so the list can be
    // checked afterwards.
    Result<std::vector<ProcessInfo>> list = Error("not listed");
    ASSERT_NO_THROW(list = processes.list_processes());
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_TRUE(std::any_of(list->begin(), list->end(), [&](const ProcessInfo& p) { return p.pid == self; }));
    ++rounds;
  }
  EXPECT_GT(rounds, 10);
  EXPECT_GE(count.made(), 2'000);
}

// A process tree in /proc's layout: each process a folder with "stat", "status" and,
// when given, "sessionid".
struct FakeProc {
  // The process number in the name keeps test programs running side by side apart, and anything
  // left under that name is removed first.
  FakeProc() : root(std::filesystem::temp_directory_path() / ("lvx-proc-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  ~FakeProc() { std::filesystem::remove_all(root); }
  void add(std::uint32_t pid, const std::string& name, std::uint32_t parent, std::uint32_t uid,
           std::optional<std::string> session) {
    const auto dir = root / std::to_string(pid);
    std::filesystem::create_directories(dir);
    // The start time, 1000 + pid, is the 22nd field, so process 30 starts at 1030. It stays the
    // same between listings, which lets the second one use the cached owner.
    std::ofstream(dir / "stat") << pid << " (" << name << ") S " << parent
                                << " 1 1 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 " << 1000 + pid << " 0 0\n";
    std::ofstream(dir / "status") << "Name:\t" << name << "\nUmask:\t0022\nUid:\t" << uid << "\t" << uid << "\t" << uid
                                  << "\t" << uid << "\nGid:\t0\t0\t0\t0\n";
    // Without a session the file is not made at all, which is a different case from a file holding
    // the no-session mark.
    if (session) std::ofstream(dir / "sessionid") << *session;
  }
  std::filesystem::path root;
};

std::vector<std::uint32_t> pids_of(const std::vector<ProcessInfo>& list) {
  std::vector<std::uint32_t> pids;
  for (const auto& p : list) pids.push_back(p.pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The folders all belong to the test's user; a listing for another user reads each
// process's real user from "status".
TEST(LinuxProcesses, OnlyProcessesOfOurUserAndLoginSession) {
  // Shifted away from the real user, so the folder's owner does not match and the answer has to
  // come from status.
  const auto me = static_cast<std::uint32_t>(::getuid()) + 1'000;
  const auto other = me + 1;
  FakeProc proc;
  proc.add(10, "spotify", 1, other, "3");               // another user's player
  proc.add(20, "spotify", 1, me, "4");                  // ours, in another login session
  proc.add(30, "spotify", 1, me, "3");                  // ours
  proc.add(31, "spotify", 30, me, std::nullopt);        // ours, no session kept
  proc.add(32, "spotify", 30, me, "4294967295");        // ours, outside any session
  // The name contains the very brackets that enclose it in stat, so a parser stopping at the first
  // ")" would get both name and parent wrong.
  proc.add(40, "odd) name (x", 1, me, "3");
  // Not a number, so the listing must pass over it.
  std::filesystem::create_directories(proc.root / "self");
  std::filesystem::create_directories(proc.root / "50");  // ended: no stat left

  struct Case {
    const char* what;
    ProcessOwner self;
    std::vector<std::uint32_t> listed;
  };
  // In session 3, process 20 drops out for being in session 4, while 31 and 32 stay as they have
  // none. Without a session of our own that test is off and 20 appears.
  for (const Case& c : {Case{"in session 3", {me, 3}, {30, 31, 32, 40}},
                        Case{"without a session", {me, std::nullopt}, {20, 30, 31, 32, 40}},
                        Case{"the other user", {other, 3}, {10}}}) {
    SCOPED_TRACE(c.what);
    LinuxEnvironment env;
    LinuxProcesses processes(env, proc.root, c.self);
    for (int again = 0; again < 2; ++again) {  // the second listing from the cache
      auto list = processes.list_processes();
      ASSERT_TRUE(list.ok()) << list.error().text();
      EXPECT_EQ(pids_of(*list), c.listed);
    }
  }
  LinuxEnvironment env;
  LinuxProcesses processes(env, proc.root, {me, 3});
  auto list = processes.list_processes();
  ASSERT_TRUE(list.ok());
  // The name is given in other letter case, and 31 and 32 are children of 30, so 30 is the one
  // expected.
  EXPECT_EQ(find_main_process(*list, "SPOTIFY"), 30u);
  const auto odd = std::find_if(list->begin(), list->end(), [](const ProcessInfo& p) { return p.pid == 40; });
  ASSERT_NE(odd, list->end());
  EXPECT_EQ(odd->name, "odd) name (x");
  EXPECT_EQ(odd->parent, 1u);
}

// With the rights to start a process as another user, that process is not listed.
TEST(LinuxProcesses, AnotherUsersProcessIsNotListed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The user is changed before the byte is written, so once the parent has read it, the listing
    // meets the process under its new user.
    if (::setuid(65'534) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  LinuxEnvironment env;
  LinuxProcesses processes(env);
  // Taken while the child is still paused; the child is killed and reaped before the assertions,
  // so a failed one does not leave it behind.
  auto list = processes.list_processes();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(list.ok());
  const auto pids = pids_of(*list);
  EXPECT_FALSE(std::binary_search(pids.begin(), pids.end(), static_cast<std::uint32_t>(child)));
  // Finding this process shows that the child is missing because of its user and not because the
  // list is empty.
  EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), static_cast<std::uint32_t>(::getpid())));
}

}  // namespace
}  // namespace lvx
