/*
 * Finds the main process among several of one name, compared without ASCII case: the first listed
 * whose parent does not carry that name too.
 */
#include "platform/processes.h"

#include <algorithm>

namespace lvx {

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint32_t> find_main_process(const std::vector<ProcessInfo>& processes, std::string_view name) {
  for (const auto& process : processes) {
    if (!same_ascii_name(process.name, name)) continue;
    // With 10 (parent 1) and 11 (parent 10) both so named, 11 is passed over and 10 returned.
    const bool parent_is_same = std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& other) {
      return other.pid == process.parent && same_ascii_name(other.name, name);
    });
    if (!parent_is_same) return process.pid;
  }
  return std::nullopt;
}

}  // namespace lvx
