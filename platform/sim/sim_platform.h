#pragma once
// Simulated backends: in memory, scriptable, with injectable failures.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/sim/sim_media_session.h"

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

// Owns the simulated backends; tests keep the members to script them.
struct SimPlatform {
  SimPlatform();
  Platform platform();

  ManualClock clock;
  SimEnvironment env;
  SimFolders folders;
  SimRandom random;
  SimMediaSessions media;
};

}  // namespace lvx
