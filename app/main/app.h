#pragma once
// The program's side of the window shell: the set-up hook that creates the Host and starts
// the party's background threads, the page calls handed to the commands, a second start,
// the run events that end the program, and the application handle the commands use.
//
// Threads: the hooks run on the shell's GUI thread; the AppHandle operations are called
// from command tasks and update jobs and leave the window work to the shell.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/host/host.h"
#include "app/main/app_handle.h"
#include "app/main/dispatch.h"
#include "platform/window_shell.h"
#include "spotify/client.h"

namespace lvx {

namespace ui {
struct AppContext;
}

// The bodies of the background threads, in the order set-up starts them (the update
// check comes second and starts its own thread).
struct HostLoops {
  std::function<void(std::shared_ptr<Host>)> party_housekeeping;
  std::function<void(EventSink&, std::shared_ptr<Host>)> reaction_relay;
  std::function<void(std::shared_ptr<Host>)> guest_search_worker;
  std::function<void(EventSink&, std::shared_ptr<Host>)> view_publisher;
  std::function<void(std::shared_ptr<Host>)> spotify_starter;
};

// Ends the process without running destructors: the detached background threads hold the
// Host and keep running until the very end, so nothing they use may be torn down under them.
[[noreturn]] void end_process(int code);

// The application context, built on a thread with an 8 MiB stack while the caller waits;
// when it cannot be built, one line on the error stream and the process ends with 101.
using ContextBuilder = std::function<Result<ui::AppContext>()>;
ui::AppContext context_or_exit(const ContextBuilder& build);

// Where the Spotify client finds its services. The open search's catalogue and id lookup
// have no public default: LVX_SEARCH_CATALOGUE and LVX_SEARCH_LOOKUP give them, each taken
// only as an https address with a host.
SpotifyServices program_spotify_services(const Environment& env);

// The party host's own loop bodies, as the program runs them.
HostLoops program_loops();

// The update jobs: each starts a thread of its own and returns at once.
struct UpdateJobs {
  std::function<void()> look;
  std::function<void()> install;
};

// Runs a body on a detached thread; fails with "failed to spawn thread".
using SpawnThread = std::function<Status(std::function<void()> body)>;
Status spawn_detached(std::function<void()> body);

using DispatchFn = std::function<bool(const std::shared_ptr<CommandContext>&, CommandCall)>;

struct AppParts {
  explicit AppParts(Platform p) : platform(p) {}

  Platform platform;
  // The sound seam and the player's process name, for the repair of its sessions at start.
  SoundSystem* sound = nullptr;
  std::string player_name = "spotify";
  // create_host over the program's subsystems, for the data folder.
  std::function<std::shared_ptr<Host>(const std::filesystem::path&)> make_host;
  // Takes the data folder for this copy for as long as it runs: false when another copy
  // has it. None: nothing to take.
  std::function<Result<bool>(const std::filesystem::path&)> claim_data_folder;
  HostLoops loops;
  UpdateJobs updates;
  DispatchFn dispatch;
  // Last saves after the host's own shutdown: parts whose state outlives the Host's view
  // of them (the Spotify client's rotated refresh token).
  std::function<void(Host&)> after_shutdown;
  SpawnThread spawn = spawn_detached;
};

// The shutdown sequence: closing, the sign-in cancelled, the microphones off, the mute
// lifted, the engine stopped, the player unmuted at full volume, the last save.
void shut_down_host(Host& host);

class App final : public AppHandle {
 public:
  explicit App(AppParts parts);

  // The configuration the shell is built from: the context's windows, pages and
  // per-window command lists, with this app's hooks.
  ShellConfig shell_config(const ui::AppContext& context);

  // --- hooks -----------------------------------------------------------------------------
  Status setup(WindowShell& shell);
  void second_instance(WindowShell& shell);
  bool call(WindowShell& shell, PageCall call);
  void run_event(WindowShell& shell, const RunEvent& event);

  // --- AppHandle -------------------------------------------------------------------------
  Status open_stage() override;
  Status toggle_full_screen() override;
  Status fit_main_window() override;
  void start_update_look() override;
  void start_update_install() override;

  // The shutdown sequence on the registered Host and the last saves; nothing before set-up.
  // Also the update's hook before the installer takes over.
  void shut_down();

  std::shared_ptr<Host> host() const;
  const std::shared_ptr<CommandContext>& commands() const { return context_; }

 private:
  WindowShell* shell() const { return shell_.load(); }

  AppParts parts_;
  std::shared_ptr<CommandContext> context_;
  std::atomic<WindowShell*> shell_{nullptr};
  mutable std::mutex host_mutex_;
  std::shared_ptr<Host> host_;  // guarded by host_mutex_; set once by set-up
};

}  // namespace lvx
