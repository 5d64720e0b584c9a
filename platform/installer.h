#pragma once
// The hand-over to an update's installer. Only a package whose signature was checked is
// ever given here; this layer runs it as the system would run an installer program,
// without a shell, so nothing in its name or contents is interpreted on the way.
//
// Threads: called from the update job's thread, one call at a time.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace lvx {

class Installer {
 public:
  virtual ~Installer() = default;
  // Writes the package where only this user can change it, ready to be started.
  virtual Result<std::filesystem::path> prepare(std::string_view verified_package) = 0;
  // Starts the prepared installer on its own and ends this process with exit code 0,
  // without running the destructors of objects that running threads still use. Returns
  // only when the installer could not be started (a simulated installer returns success).
  virtual Status start_and_exit(const std::filesystem::path& installer) = 0;
};

}  // namespace lvx
