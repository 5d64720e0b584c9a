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
  SimSoundDevices sound{clock};
};

}  // namespace lvx
