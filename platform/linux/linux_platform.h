#pragma once
// The real backends on a Linux desktop.

#include <memory>

#include "platform/linux/libsecret_store.h"
#include "platform/linux/mpris_media_session.h"
#include "platform/linux/session_inhibit.h"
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

// /proc for the process list; a started program runs detached (double fork), so it is
// never left a zombie and never a child of ours.
class LinuxProcesses final : public Processes {
 public:
  explicit LinuxProcesses(const Environment& env) : env_(env) {}
  Result<std::vector<ProcessInfo>> list_processes() override;
  std::optional<std::filesystem::path> find_program(std::string_view name) override;
  Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) override;

 private:
  const Environment& env_;
};

// A Wayland session does not let a program read or raise other programs' windows, so this
// desktop reports no foreground window and the guard after opening a song stays idle.
class LinuxDesktop final : public Desktop {
 public:
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  std::optional<std::uint32_t> window_process(WindowId) override { return std::nullopt; }
  void minimise(WindowId) override {}
  void set_foreground(WindowId) override {}
};

// Nothing to prepare on Linux: the sound server and D-Bus are reached from any thread.
class LinuxComThreads final : public ComThreads {
 public:
  Status start_com() override { return {}; }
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
  LinuxProcesses processes_{env_};
  LinuxDesktop desktop_;
  LinuxComThreads com_;
  PulseSoundDevices sound_;
  SessionInhibit awake_;
};

}  // namespace lvx
