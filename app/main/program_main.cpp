// The program as a user starts it: one running copy, the control window with its page,
// the Host over the real subsystems, and an orderly end.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "app/doors/doors.h"
#include "app/doors/guests/guests.h"
#include "app/host/player.h"
#include "app/host/record_files.h"
#include "app/main/app.h"
#include "app/main/dispatch.h"
#include "app/main/windows.h"
#include "app/rooms/rooms.h"
#include "app/updates/updates.h"
#include "audio/separator/onnx_runtime.h"
#include "audio/system/sound_system.h"
#include "common/http.h"
#include "common/log.h"
#include "lyrics/service.h"
#include "lyrics/watcher.h"
#include "platform/linux/folder_lock.h"
#include "platform/linux/linux_installer.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/shell/gtk_shell.h"
#include "spotify/client.h"
#include "ui/app_context.h"


namespace lvx {
namespace {

audio::ProcessLister process_lister(Processes& processes) {
  return [&processes]() -> Result<std::vector<audio::ProcessEntry>> {
    LVX_TRY_ASSIGN(std::vector<ProcessInfo> listed, processes.list_processes());
    std::vector<audio::ProcessEntry> entries;
    entries.reserve(listed.size());
    for (ProcessInfo& process : listed) entries.push_back({std::move(process.name), process.pid, process.parent});
    return entries;
  };
}

bool env_flag(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  return value && *value == "1";
}

int run_app() {
  // Everything below lives until the process ends; the background threads share it.
  auto* context = new ui::AppContext(context_or_exit([] { return ui::build_context(ui::embedded_assets()); }));
  auto* linux_platform = new LinuxPlatform();
  const Platform platform = linux_platform->platform();

  auto* sound = new audio::EngineSoundSystem(platform.sound, process_lister(platform.processes), platform.clock,
                                             [&com = platform.com] { return com.start_com(); },
                                             audio::onnx_setup_from(platform.env));
  auto* files = new DataFolderFiles();
  auto* media = new SessionTransport(platform.media);
  SpotifyClientOptions spotify_options;
  spotify_options.services = program_spotify_services(platform.env);
  auto spotify = std::make_shared<WebSpotifyClient>(platform, std::move(spotify_options));
  auto lyrics = std::make_shared<LyricsService>();
  const PlayerProgram player;
  auto open_doors = program_doors(platform);

  AppParts parts(platform);
  parts.sound = sound;
  parts.player_name = player.process_name;
  // The session bus hands a second start over to the running copy; where there is none,
  // the data folder's lock keeps a second copy off the same files and the same player.
  parts.claim_data_folder = [](const std::filesystem::path& folder) {
    return hold_lock_for_life(folder / "running.lock");
  };
  parts.make_host = [=](const std::filesystem::path& folder) {
    // What an install that did not go through left behind.
    if (Status cleared = LinuxInstaller(folder / "installer").clear_left_overs(); !cleared.ok()) {
      log_line(cleared.error().text());
    }
    HostServices services{*sound,
                          *files,
                          *media,
                          spotify,
                          lyrics,
                          [platform](std::shared_ptr<LyricsCache> cache) -> std::unique_ptr<NowPlayingWatcher> {
                            return start_watcher(platform, std::move(cache));
                          },
                          open_doors,
                          player,
                          spotify};
    return create_host(platform, std::move(services), folder);
  };
  parts.loops = program_loops();
  parts.dispatch = invoke_dispatch;
  parts.after_shutdown = [spotify](Host& host) {
    spotify->save_before_exit();
    // The room hears the host go instead of a connection cut off; the party stays open
    // and its room is linked again at the next start.
    if (DoorsStore* doors = find_doors(host)) {
      std::optional<Link> link;
      {
        std::lock_guard lock(doors->guests_mutex);
        link.swap(doors->guests.link);
      }
      if (link) release_link(std::move(*link));
    }
  };

  // Each job gets the Host, the service agent, the updater settings, the shutdown to run
  // before an installer takes over, and a place for the installer in the data folder.
  auto* app_slot = new App*(nullptr);
  auto start_update = [app_slot, http = std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>()),
                       updater = updater_config(context->updater)](UpdateJob job) {
    App* app = *app_slot;
    std::shared_ptr<Host> host = app != nullptr ? app->host() : nullptr;
    if (!host) return;
    auto installer = std::make_shared<LinuxInstaller>(host->data_folder / "installer");
    start_update_thread(UpdateContext{host, http, updater, [app] { app->shut_down(); }, installer}, job);
  };
  parts.updates.look = [start_update] { start_update(UpdateJob::Look); };
  parts.updates.install = [start_update] { start_update(UpdateJob::Install); };

  auto* app = new App(std::move(parts));
  *app_slot = app;
  ShellConfig config = app->shell_config(*context);
  if (env_flag(platform.env, "LVX_TEST_OPEN_STAGE")) {
    // For the window tests: the stage opens as soon as the program is set up.
    config.setup = [app](WindowShell& shell) -> Status {
      LVX_TRY(app->setup(shell));
      return open_stage_window(shell);
    };
  }
  auto* shell = new GtkShell(std::move(config));
  Result<int> ran = shell->run();
  if (!ran.ok()) {
    log_failure("the app could not be started", ran.error());
    return 101;
  }
  return ran.value();
}

}  // namespace

[[noreturn]] void process_main() { end_process(run_app()); }

}  // namespace lvx

int main() { lvx::process_main(); }
