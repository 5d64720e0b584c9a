#pragma once
// For tests that list processes while processes come and go: a churn of short-lived
// processes, and the system's process counter to see how many were made.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace lvx::test {

// The last process id the system gave out.
inline long last_pid() {
  std::ifstream in("/proc/loadavg");
  std::string field;
  for (int i = 0; i < 5 && in >> field;) ++i;
  return std::atol(field.c_str());
}

// How many processes the system has made since the count began, from its last process
// id, which wraps at the top of its range; it must be asked at least once per wrap.
class ProcessCount {
 public:
  ProcessCount() : last_(last_pid()) {
    std::ifstream in("/proc/sys/kernel/pid_max");
    in >> pid_max_;
  }
  long made() {
    const long now = last_pid();
    long step = now - last_;
    if (step < 0) step += pid_max_ - 300;  // ids start again above the reserved ones
    made_ += step;
    last_ = now;
    return made_;
  }

 private:
  long last_ = 0;
  long pid_max_ = 32'768;
  long made_ = 0;
};

// A shell that starts short-lived processes, many alive at once, each ending after a
// moment, for as long as the churn lives. A process of its own, so its forks do not
// contend with the listing for this process's memory map.
class ProcessChurn {
 public:
  ProcessChurn() {
    const char* script =
        "while :; do for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do sleep 0.00$i & done; wait; done";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~ProcessChurn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

}  // namespace lvx::test
