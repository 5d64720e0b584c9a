/*
 * Checks the text that really leaves the logger, once through the process's standard error and
 * otherwise through a capture. The stream test redirects the file descriptor to a temporary file,
 * because a capture would bypass the write to stderr. The repeat test drives time with a manual
 * clock, so two minutes pass without waiting.
 */
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace lvx {
namespace {

// What reaches the real standard error stream while `write` runs.
template <class Write>
std::string stderr_of(Write write) {
  // mkstemp fills in the X's in place, so the name has to be a writable array.
  char name[] = "/tmp/lvx-log-XXXXXX";
  const int file = ::mkstemp(name);
  EXPECT_GE(file, 0);
  // Text buffered earlier must leave before the switch, or it would end up in the file.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  write();
  // This flush must come before the descriptor is restored, or buffered text would miss the file.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(name);
  return text.str();
}

TEST(Log, ARoomsTextCannotForgeALineOrFloodTheStream) {
  const std::string forged = "clap`\x1b[2K\rFORGED: the doors could not be opened again: NoPage\n\x07";
  const std::string huge(250'000, 'x');
  const std::string out = stderr_of([&] {
    log_line("the room said something odd: unknown variant `" + forged);
    log_failure("lost the guests' room", Error("message of " + huge));
  });
  std::vector<std::string> lines;
  std::stringstream split(out);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0],
            "the room said something odd: unknown variant `clap`\\x1b[2K\\rFORGED: the doors could not be opened "
            "again: NoPage\\n\\x07");
  EXPECT_EQ(lines[1].rfind("lost the guests' room: message of xxx", 0), 0u);
  // The 34 is the length of "lost the guests' room: message of ", so 250034 - 500 = 249534
  // characters are reported as left out.
  EXPECT_NE(lines[1].find("\u2026 (" + std::to_string(250'000 + 34 - kLogLineChars) + " more characters)"),
            std::string::npos)
      << lines[1].substr(0, 80);
  // The suffix takes 28 bytes here, the ellipsis being three of them, which makes 528 against a
  // limit of 540.
  EXPECT_LT(lines[1].size(), kLogLineChars + 40);
}

TEST(Log, TheCaptureSeesTheLineAsItWouldBeWritten) {
  LogCapture capture;
  log_line("two\nlines");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"two\\nlines"});
}

TEST(RepeatedFailure, IsSaidOnceThenWhenItChangesOrOnceAMinuteWithItsCount) {
  LogCapture capture;
  ManualClock clock;
  RepeatedFailure failure("could not save the party: ");
  // A read-only folder, tried twice a second for two minutes.
  for (int i = 0; i <= 240; ++i) {
    // Calls run from 0 s to 120 s. Those at 0, 60 and 120 s are written, and the 119 between each
    // pair are only counted.
    failure.failed(Error("Read-only file system"), clock.now());
    clock.advance(std::chrono::milliseconds(500));
  }
  failure.failed(Error("No space left on device"), clock.now());
  // Same cause and same time, so this one is held back; the success that follows clears its count,
  // and the next line carries no number.
  failure.failed(Error("No space left on device"), clock.now());
  failure.succeeded();
  failure.failed(Error("No space left on device"), clock.now());
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "could not save the party: Read-only file system",
                                 "could not save the party: Read-only file system (119 more times)",
                                 "could not save the party: Read-only file system (119 more times)",
                                 "could not save the party: No space left on device",
                                 "could not save the party: No space left on device",
                             }));
}

}  // namespace
}  // namespace lvx
