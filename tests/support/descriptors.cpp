/*
 * Finds out what a child inherits by starting a shell, reading its /proc/PID/fd links, then
 * killing and reaping it. The connection query compares those link texts with socket names built
 * from this process's TCP tables. It reads the tables before the child starts, so a connection
 * opened in between is not matched.
 */
#include "tests/support/descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace lvx::testing {
namespace {

namespace fs = std::filesystem;

// Socket inode -> remote port, for this process's view of the TCP tables.
std::map<std::string, std::uint16_t> remote_ports() {
  std::map<std::string, std::uint16_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The port is the hexadecimal part after the last colon: "0100007F:2253" gives 0x2253, which
      // is 8787.
      const auto colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      ports["socket:[" + inode + "]"] = static_cast<std::uint16_t>(std::stoul(remote.substr(colon + 1), nullptr, 16));
    }
  }
  return ports;
}

}  // namespace

std::vector<std::string> inherited_descriptors() {
  // posix_spawn may return while the kernel is still closing the child's close-on-exec
  // descriptors, so the child says when its program runs: its first line on a pipe.
  int ready[2];
  // Close-on-exec keeps the pipe's own two ends out of the child's list; the copy that dup2 puts
  // on descriptor 1 does not carry the flag.
  if (::pipe2(ready, O_CLOEXEC) != 0) return {"(no pipe)"};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  pid_t child = 0;
  char program[] = "/bin/sh";
  char flag[] = "-c";
  // exec keeps the process id, so the kill below reaches sleep itself, and the 30 seconds bound a
  // child left behind if the test dies.
  char script[] = "echo ready; exec sleep 30";
  char* argv[] = {program, flag, script, nullptr};
  const int spawned = ::posix_spawn(&child, program, &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    return {"(no child)"};
  }
  char first = 0;
  // With the parent's write end closed, a child that dies before its line gives end of file here
  // instead of an endless wait.
  while (::read(ready[0], &first, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  std::vector<std::string> targets;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    std::error_code link_error;
    const fs::path target = fs::read_symlink(entry.path(), link_error);
    // A link that cannot be read is still listed by its number, so the descriptor does not vanish
    // from the result.
    targets.push_back(link_error ? "(unreadable " + name + ")" : target.string());
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return targets;
}

std::vector<std::string> inherited_connections_to(std::uint16_t port) {
  const std::map<std::string, std::uint16_t> ports = remote_ports();
  std::vector<std::string> found;
  for (const std::string& target : inherited_descriptors()) {
    const auto it = ports.find(target);
    if (it != ports.end() && it->second == port) found.push_back(target);
  }
  return found;
}

}  // namespace lvx::testing
