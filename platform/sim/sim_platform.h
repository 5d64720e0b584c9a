#pragma once
// Simulated backends: in memory, scriptable, with injectable failures.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_secrets.h"
#include "platform/sim/sim_media_session.h"
#include "platform/sim/sim_sound.h"

namespace lvx {

class SimEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string name, std::string value);
  void unset(std::string_view name);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> vars_;
};

class SimFolders final : public Folders {
 public:
  Result<std::filesystem::path> data_folder() const override;
  void set_data_folder(std::filesystem::path path);
  void fail_with(std::string message);

 private:
  mutable std::mutex mutex_;
  std::filesystem::path data_;
  std::optional<std::string> failure_;
};

// Deterministic bytes from a seed (a simple counter-based generator, not for secrets).
class SimRandom final : public RandomSource {
 public:
  explicit SimRandom(std::uint64_t seed = 1) : state_(seed) {}
  Status fill(std::span<std::uint8_t> out) override;
  void fail_with(std::string message);

 private:
  std::mutex mutex_;
  std::uint64_t state_;
  std::optional<std::string> failure_;
};

// Records every address it is asked to open. A test can fail the next opens, or act as
// the program that the address was handed to (the browser of a sign-in) in on_open,
// which runs on the caller's thread before open_uri returns.
class SimLauncher final : public Launcher {
 public:
  Status open_uri(std::string_view uri) override;
  std::vector<std::string> opened() const;
  void fail_with(std::string message);
  void heal();
  void set_on_open(std::function<void(const std::string&)> on_open);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
  std::function<void(const std::string&)> on_open_;
};

class SimSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> host_name() const override;
  void set_host_name(std::optional<std::string> name);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> host_name_{"sim-computer"};
};

// A scripted process list. A started program is recorded; a test may make it appear in
// the list (on_start runs on the caller's thread before start_program returns).
class SimProcesses final : public Processes {
 public:
  Result<std::vector<ProcessInfo>> list_processes() override;
  std::optional<std::filesystem::path> find_program(std::string_view name) override;
  Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) override;

  struct Started {
    std::filesystem::path program;
    std::vector<std::string> args;
  };
  void set_processes(std::vector<ProcessInfo> processes);
  void add_process(ProcessInfo process);
  void remove_named(std::string_view name);
  void fail_listing(std::optional<std::string> message);
  void fail_start(std::optional<std::string> message);
  // Names that find_program knows, and the path it gives for each.
  void install(std::string name, std::filesystem::path path);
  void uninstall(std::string_view name);
  void set_on_start(std::function<void(const Started&)> on_start);
  std::vector<Started> started() const;
  int listings() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ProcessInfo> processes_;
  std::map<std::string, std::filesystem::path, std::less<>> installed_;
  std::optional<std::string> list_failure_;
  std::optional<std::string> start_failure_;
  std::vector<Started> started_;
  std::function<void(const Started&)> on_start_;
  int listings_ = 0;
};

// Windows as numbers with their owning processes; records what was minimised and raised.
class SimDesktop final : public Desktop {
 public:
  std::optional<WindowId> foreground_window() override;
  std::optional<std::uint32_t> window_process(WindowId window) override;
  void minimise(WindowId window) override;
  void set_foreground(WindowId window) override;

  void add_window(WindowId window, std::uint32_t pid);
  void set_foreground_now(std::optional<WindowId> window);
  std::vector<WindowId> minimised() const;
  std::vector<WindowId> raised() const;

 private:
  mutable std::mutex mutex_;
  std::map<WindowId, std::uint32_t> owners_;
  std::optional<WindowId> foreground_;
  std::vector<WindowId> minimised_;
  std::vector<WindowId> raised_;
};

class SimComThreads final : public ComThreads {
 public:
  Status start_com() override;
  void fail_with(std::optional<std::string> message);
  int starts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  int starts_ = 0;
};

// Records every request; can be told to fail the next calls.
class SimKeepAwake final : public KeepAwake {
 public:
  Status start(std::string_view reason) override;
  Status stop() override;
  void fail_with(std::optional<std::string> message);
  // "start" and "stop" in the order asked, failed calls included.
  std::vector<std::string> calls() const;
  bool held() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> failure_;
  bool held_ = false;
};

// Owns the simulated backends; tests keep the members to script them.
struct SimPlatform {
  SimPlatform();
  Platform platform();

  ManualClock clock;
  SimEnvironment env;
  SimFolders folders;
  SimRandom random;
  SimSecretStore secrets;
  SimLauncher launcher;
  SimSystemInfo system;
  SimMediaSessions media;
  SimProcesses processes;
  SimDesktop desktop;
  SimComThreads com;
  SimSoundDevices sound{clock};
  SimKeepAwake awake;
};

}  // namespace lvx
