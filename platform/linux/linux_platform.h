#pragma once
// The real backends on a Linux desktop.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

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

// Who runs a process: its real user and, where the system keeps one, its login session.
struct ProcessOwner {
  std::uint32_t uid = 0;
  std::optional<std::uint32_t> session;
};

// /proc for the process list: only processes of this program's user, and of its login
// session where both have one. A process that ends while it is listed is left out. A
// started program runs detached (double fork), so it is never left a zombie and never a
// child of ours.
//
// Threads: any; listings take turns on the cache of owners (kept per process, so each
// process's owner is read once).
class LinuxProcesses final : public Processes {
 public:
  explicit LinuxProcesses(const Environment& env);
  // A process tree at `proc_root` in /proc's layout, listed as `self` would see it.
  LinuxProcesses(const Environment& env, std::filesystem::path proc_root, ProcessOwner self);
  ~LinuxProcesses() override;
  Result<std::vector<ProcessInfo>> list_processes() override;
  std::optional<std::filesystem::path> find_program(std::string_view name) override;
  Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) override;

  struct OwnerCache;

 private:
  const Environment& env_;
  std::filesystem::path proc_root_;
  ProcessOwner self_;
  std::unique_ptr<OwnerCache> owners_;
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
