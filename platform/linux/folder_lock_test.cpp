/*
 * Forks real child processes to check that the lock shuts out other processes and is freed when
 * its holder exits. Each child reports its result through one pipe, then blocks on a second until
 * the parent closes its end, so the parent checks against a holder that is still alive.
 */
#include "platform/linux/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;

// Another process takes the lock and keeps it until told to end.
class OtherProcess {
 public:
  explicit OtherProcess(const fs::path& file) {
    int answer[2];
    int stay[2];
    if (::pipe(answer) != 0 || ::pipe(stay) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(answer[0]);
      ::close(stay[1]);
      auto held = hold_lock_for_life(file);
      const char said = held.ok() && *held ? 'y' : 'n';
      (void)::write(answer[1], &said, 1);
      char ignored;
      (void)::read(stay[0], &ignored, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(answer[1]);
    ::close(stay[0]);
    (void)::read(answer[0], &said_, 1);
    ::close(answer[0]);
    stay_ = stay[1];
  }
  ~OtherProcess() { end(); }

  bool holds() const { return said_ == 'y'; }
  // Closing the pipe must come before the wait, since the child exits only on end of file. The
  // reset to -1 makes the destructor's later call do nothing.
  void end() {
    if (stay_ < 0) return;
    ::close(stay_);
    stay_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int stay_ = -1;
  // Stays 0, read as not holding, if no answer arrives.
  char said_ = 0;
};

TEST(HoldLockForLife, OnlyOneProcessHoldsItAndItGoesWithThatProcess) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "not made yet" / "running.lock";
  OtherProcess first(file);
  ASSERT_TRUE(first.holds());

  auto second = hold_lock_for_life(file);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(*second);

  first.end();
  auto after = hold_lock_for_life(file);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after);
  // Held here now, so the next process is the one turned away.
  OtherProcess third(file);
  EXPECT_FALSE(third.holds());
}

TEST(HoldLockForLife, AFileThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "plain") << "a file, not a folder";
  // The parent "plain" is a regular file, so no folder can be made there.
  auto held = hold_lock_for_life(dir.path() / "plain" / "running.lock");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().chain().front(), "the lock file could not be opened");
}

}  // namespace
}  // namespace lvx
