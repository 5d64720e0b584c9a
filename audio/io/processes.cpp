/*
 * Finds the player in a process list by comparing executable names without regard to ASCII case,
 * and adapts the platform's own list to the entries these searches take.
 */
#include "audio/io/processes.h"

#include <algorithm>
#include <set>

namespace lvx::audio {

bool same_exe_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::uint32_t> find_main_process(const std::vector<ProcessEntry>& processes, std::string_view exe_name) {
  // The pids are gathered first because a child may be listed before its parent.
  std::set<std::uint32_t> named;
  for (const auto& p : processes)
    if (same_exe_name(p.exe_name, exe_name)) named.insert(p.pid);
  // With pids 10 (parent 1) and 11 (parent 10) both of the name, 11 is passed over because its
  // parent is in the set, and 10 is returned.
  for (const auto& p : processes)
    if (same_exe_name(p.exe_name, exe_name) && !named.count(p.parent_pid)) return p.pid;
  return std::nullopt;
}

ProcessLister process_lister(Processes& processes) {
  return [&processes]() -> Result<std::vector<ProcessEntry>> {
    auto listed = processes.list_processes();
    if (!listed.ok()) return std::move(listed).error();
    std::vector<ProcessEntry> entries;
    entries.reserve(listed.value().size());
    for (auto& p : listed.value()) entries.push_back({std::move(p.name), p.pid, p.parent});
    return entries;
  };
}

Result<std::vector<std::uint32_t>> find_process_ids(const ProcessLister& list, std::string_view exe_name) {
  auto processes = list();
  if (!processes.ok()) return std::move(processes).error();
  std::vector<std::uint32_t> pids;
  for (const auto& p : processes.value())
    if (same_exe_name(p.exe_name, exe_name)) pids.push_back(p.pid);
  return pids;
}

}  // namespace lvx::audio
