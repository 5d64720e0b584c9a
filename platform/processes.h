#pragma once
// The running programs and starting a new one. Never through a shell: a program is started
// from its path with its arguments as given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lvx {

struct ProcessInfo {
  std::string name;  // the program's name, as the system lists it
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

class Processes {
 public:
  virtual ~Processes() = default;
  virtual Result<std::vector<ProcessInfo>> list_processes() = 0;
  // The executable of that name: the name itself when it holds a "/", else the first
  // match on PATH; nothing when there is none.
  virtual std::optional<std::filesystem::path> find_program(std::string_view name) = 0;
  // Starts the program as a process of its own and does not wait for it.
  virtual Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

// The id of a process of that name (ASCII case ignored) whose parent is not a process of
// the same name: the program's main process, not one of its helpers.
std::optional<std::uint32_t> find_main_process(const std::vector<ProcessInfo>& processes, std::string_view name);

bool same_ascii_name(std::string_view a, std::string_view b);

}  // namespace lvx
