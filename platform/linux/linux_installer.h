#pragma once
// The installer hand-over on Linux: the verified package is an installer program, started
// directly (no shell) in a session of its own, after which this process ends.

#include <filesystem>

#include "platform/installer.h"

namespace lvx {

class LinuxInstaller final : public Installer {
 public:
  // Packages are written into a fresh private folder inside `parent` (none: the system's
  // temporary folder). /tmp may be mounted without execution rights, so the program passes
  // a folder of its own.
  explicit LinuxInstaller(std::filesystem::path parent = {});

  Result<std::filesystem::path> prepare(std::string_view verified_package) override;
  Status start_and_exit(const std::filesystem::path& installer) override;

  // Removes the packages that earlier runs prepared in `parent`.
  Status clear_left_overs();

  // Starts the installer as start_and_exit does, without ending this process.
  static Status start(const std::filesystem::path& installer);

 private:
  std::filesystem::path parent_;
};

}  // namespace lvx
