#pragma once
// A simulated installer hand-over: records what it was given and what it started, and
// fails on demand. Starting never ends the process, so a test sees what came after.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace lvx {

class SimInstaller final : public Installer {
 public:
  Result<std::filesystem::path> prepare(std::string_view verified_package) override;
  Status start_and_exit(const std::filesystem::path& installer) override;

  void fail_prepare(std::optional<std::string> message);
  void fail_start(std::optional<std::string> message);

  // The packages prepared, in order.
  std::vector<std::string> prepared() const;
  // The installers started, in order.
  std::vector<std::filesystem::path> started() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> prepared_;
  std::vector<std::filesystem::path> started_;
  std::optional<std::string> prepare_failure_;
  std::optional<std::string> start_failure_;
};

}  // namespace lvx
