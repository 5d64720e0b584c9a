/*
 * Turns a /proc/PID/stat line into name, pid, parent and start time. proc_parent reads the line
 * into a stack buffer and hands it to parse_proc_stat, which converts its numbers with number_at.
 * A missing or unreadable number makes the whole result empty, not partly filled.
 */
#include "platform/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

namespace lvx {
namespace {

// Reads the leading digits and ignores what follows, so "1234 " gives 1234; a sign or blank in
// front, or an overflow, gives none.
std::optional<std::uint64_t> number_at(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// The name may itself hold blanks and parentheses, so it runs to the last ")".
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  const auto pid = number_at(text.substr(0, open));
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  // Fields after the name, from the state (field 3) on; the parent is field 4, the start
  // field 22.
  std::string_view rest = text.substr(close + 1);
  // The number of the last field passed: in "7 (a) b) S 1" the pid and name are 1 and 2, so S
  // becomes 3 and the parent 4.
  int field = 2;
  while (!rest.empty() && field < 22) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const auto end = std::min(rest.find(' '), rest.size());
    ++field;
    if (field == 4 || field == 22) {
      const auto value = number_at(rest.substr(0, end));
      if (!value) return std::nullopt;
      (field == 4 ? stat.parent : stat.start) = *value;
    }
    rest.remove_prefix(end);
  }
  // The range check keeps the narrowing cast in proc_parent lossless.
  if (field < 22 || stat.pid > UINT32_MAX || stat.parent > UINT32_MAX) return std::nullopt;
  return stat;
}

std::optional<std::uint32_t> proc_parent(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The parsed name points into buffer, so only the number may leave this function.
  const auto stat = parse_proc_stat({buffer, got});
  if (!stat) return std::nullopt;
  return static_cast<std::uint32_t>(stat->parent);
}

}  // namespace lvx
