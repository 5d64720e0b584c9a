#include "platform/linux/session_inhibit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lvx {
namespace {

// The test bus has neither inhibit service: the request fails with a cause and nothing is
// left held, so stopping afterwards has nothing to undo.
TEST(SessionInhibit, MissingServiceIsAnErrorWithItsCause) {
  SessionInhibit awake(InhibitServices{"org.lvx.test.NoSaver", "org.lvx.test.NoSession"});
  Status started = awake.start("a party is open");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().chain().front(), "the session would not stay awake");
  EXPECT_GE(started.error().chain().size(), 2u);
  EXPECT_TRUE(awake.stop().ok());
}

TEST(SessionInhibit, HoldsAndReturnsTheScreenSaversCookie) {
  const char* source = std::getenv("LVX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string name = "org.lvx.test.Saver" + std::to_string(::getpid());
  const std::string log = ::testing::TempDir() + "saver-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  const std::string script = std::string(source) + "/platform/linux/fake_screen_saver.py";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), name.c_str(), log.c_str(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  SessionInhibit awake(InhibitServices{name, "org.lvx.test.NoSession"});
  Status started = Error("not tried");
  // The fake takes a moment to own its name.
  for (int i = 0; i < 200 && !started.ok(); ++i) {
    started = awake.start("a party is open");
    if (!started.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(started.ok()) << started.error().text();
  EXPECT_TRUE(awake.start("again").ok());  // already held: not asked twice
  EXPECT_TRUE(awake.stop().ok());
  EXPECT_TRUE(awake.stop().ok());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  std::ifstream in(log);
  std::stringstream lines;
  lines << in.rdbuf();
  EXPECT_EQ(lines.str(), "Inhibit Lorvane Vudev / a party is open\nUnInhibit 7\n");
}

}  // namespace
}  // namespace lvx
