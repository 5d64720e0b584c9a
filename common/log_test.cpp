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
  char name[] = "/tmp/lvx-log-XXXXXX";
  const int file = ::mkstemp(name);
  EXPECT_GE(file, 0);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  write();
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
  EXPECT_NE(lines[1].find("\u2026 (" + std::to_string(250'000 + 34 - kLogLineChars) + " more characters)"),
            std::string::npos)
      << lines[1].substr(0, 80);
  EXPECT_LT(lines[1].size(), kLogLineChars + 40);
}

TEST(Log, TheCaptureSeesTheLineAsItWouldBeWritten) {
  LogCapture capture;
  log_line("two\nlines");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"two\\nlines"});
}

}  // namespace
}  // namespace lvx
