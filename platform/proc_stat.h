#pragma once
// The line of /proc/PID/stat, read the one way the process list, the player capture and
// their tests share.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lvx {

struct ProcStat {
  std::string_view name;  // points into the text parsed
  std::uint64_t pid = 0;
  std::uint64_t parent = 0;
  std::uint64_t start = 0;  // clock ticks after boot: with the pid, names one process
};

// "pid (name) state ppid ... starttime ...": none unless every field up to the start
// time is there.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The parent of a process, from /proc; none when it is gone.
std::optional<std::uint32_t> proc_parent(std::uint32_t pid);

}  // namespace lvx
