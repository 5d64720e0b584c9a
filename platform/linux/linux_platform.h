#pragma once
// The real backends on a Linux desktop.

#include <memory>

#include "platform/linux/libsecret_store.h"
#include "platform/linux/mpris_media_session.h"
#include "platform/linux/sound/pulse_sound.h"
#include "platform/platform.h"

namespace lvx {

class LinuxEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier.
class LinuxFolders final : public Folders {
 public:
  explicit LinuxFolders(const Environment& env) : env_(env) {}
  Result<std::filesystem::path> data_folder() const override;

 private:
  const Environment& env_;
};

// getrandom(2).
class LinuxRandom final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override;
};

// GIO's default handler for the address's scheme; no shell is involved.
class LinuxLauncher final : public Launcher {
 public:
  Status open_uri(std::string_view uri) override;
};

// gethostname(2).
class LinuxSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> host_name() const override;
};

// Owns the Linux backends and hands them out as a Platform.
class LinuxPlatform {
 public:
  LinuxPlatform();
  Platform platform();

 private:
  LinuxEnvironment env_;
  LinuxFolders folders_{env_};
  LinuxRandom random_;
  LibsecretStore secrets_;
  LinuxLauncher launcher_;
  LinuxSystemInfo system_;
  MprisMediaSessions media_{system_clock()};
  PulseSoundDevices sound_;
};

}  // namespace lvx
