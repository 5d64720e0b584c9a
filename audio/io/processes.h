#pragma once
// The player's processes: its main process and the whole tree of processes of its name.
// Plain functions over a process list; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/processes.h"

namespace lvx::audio {

struct ProcessEntry {
  std::string exe_name;
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
};

// The running processes in the system's order (the platform's process list).
using ProcessLister = std::function<Result<std::vector<ProcessEntry>>()>;

// The platform's process list as a lister; `processes` must outlive it.
ProcessLister process_lister(Processes& processes);

// A..Z equal a..z; everything else byte for byte.
bool same_exe_name(std::string_view a, std::string_view b);

// A process of that name whose parent is not a process of that name.
std::optional<std::uint32_t> find_main_process(const std::vector<ProcessEntry>& processes, std::string_view exe_name);

// All processes of that name, in the list's order.
Result<std::vector<std::uint32_t>> find_process_ids(const ProcessLister& list, std::string_view exe_name);

}  // namespace lvx::audio
