/*
 * Connects the party host to its window shell, from building the context to the last save.
 * shell_config turns the context's windows and grants into the shell's configuration and binds
 * four hooks to this App. The shell runs setup, which builds the Host, registers it with the
 * command context and starts the loops; page calls then go through call to the dispatcher, and the
 * Exit event leads to shut_down. Each hook stores the shell pointer that the AppHandle methods
 * read from other threads, while the Host pointer is shared under host_mutex_. App and context
 * must outlive the shell, whose callbacks refer to both.
 */
#include "app/main/app.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/doors/guests/guests.h"
#include "app/host/player.h"
#include "app/host/sound.h"
#include "app/host/view.h"
#include "app/main/windows.h"
#include "app/search/search.h"
#include "common/log.h"
#include "ui/app_context.h"

namespace lvx {

namespace {

// The log line in context_or_exit names this size as 8MiB, so the two change together.
constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// Lives on the stack of context_or_exit and is written by the build thread. The caller reads it
// only after the join, when either built or thrown holds a value.
struct ContextJob {
  const ContextBuilder* build = nullptr;
  std::optional<Result<ui::AppContext>> built;
  std::optional<std::string> thrown;  // what ended the build abnormally; empty: unknown
};

// Nothing may escape a raw thread body: it would abort the process.
void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    // The build runs before emplace constructs anything, so a build that throws leaves built
    // empty, which is what the caller tests first.
    job->built.emplace((*job->build)());
  } catch (const std::exception& failure) {
    job->thrown = failure.what();
  } catch (...) {
    job->thrown = std::string();
  }
  return nullptr;
}

}  // namespace

// _Exit runs no atexit handlers and need not write out buffered output, so both streams are
// flushed by hand; without that the last log line could be lost.
void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

ui::AppContext context_or_exit(const ContextBuilder& build) {
  ContextJob job;
  job.build = &build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // std::thread has no way to choose a stack size, hence the plain pthread calls here.
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int made = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    log_line("unable to create thread with 8MiB stack");
    end_process(101);
  }
  // The join makes the thread's writes to job visible here and keeps job alive for as long as the
  // thread uses it.
  pthread_join(thread, nullptr);
  static constexpr std::string_view kFailed = "the generated context failed during its creation";
  if (!job.built) {
    log_line(job.thrown && !job.thrown->empty() ? std::string(kFailed) + ": " + *job.thrown : std::string(kFailed));
    end_process(101);
  }
  if (!job.built->ok()) {
    log_failure(kFailed, job.built->error());
    end_process(101);
  }
  return std::move(*job.built).value();
}

// Turns the exception of std::thread into a Status that setup can pass on with LVX_TRY. The try
// covers only the start: the body runs on the new thread, where an exception that leaves it ends
// the process.
Status spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    return Error("failed to spawn thread");
  }
  return {};
}

namespace {

bool is_port(std::string_view digits) {
  // Five digits reach at most 99999, so the sum cannot overflow; values from 65536 to 99999 are
  // refused by the range test at the end.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number >= 1 && number <= 65535;
}

// Accepts a bracketed IPv6 form or a name. The brackets are checked by characters alone, so
// "[::1]" passes, while "[]" falls through to the name rule and fails on its first character. A
// name must begin with a letter or digit, which refuses ".".
bool is_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  }
  return !host.empty() && std::isalnum(static_cast<unsigned char>(host.front())) &&
         std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

// "https://" with a host, an optional port and an optional path, nothing else: no user,
// query, fragment, blank or byte outside printable ASCII. The trailing "/" goes, since the
// client adds its own paths.
std::optional<std::string> secure_address(std::string_view value) {
  static constexpr std::string_view kScheme = "https://";
  if (!value.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = value.substr(kScheme.size());
  // Without a slash find gives npos, and the minimum makes the path empty.
  const std::size_t path_at = std::min(rest.find('/'), rest.size());
  const std::string_view authority = rest.substr(0, path_at);
  const std::string_view path = rest.substr(path_at);
  const std::size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to the address: in "[::1]" a "]" follows the last colon, so
  // there is no port, while in "[::1]:8443" none follows and 8443 is the port.
  const bool has_port = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  if (!is_host(has_port ? authority.substr(0, colon) : authority)) return std::nullopt;
  if (has_port && !is_port(authority.substr(colon + 1))) return std::nullopt;
  const bool plain_path = std::all_of(path.begin(), path.end(), [](char c) {
    // Bytes from 0x80 up fail either way: as signed char they are negative, as unsigned char they
    // are above 0x7f.
    return c > 0x20 && c < 0x7f && c != '?' && c != '#';
  });
  if (!plain_path) return std::nullopt;
  // The trimming below stops at the host at the latest, since is_host refuses an empty one, so the
  // slashes of the scheme stay.
  std::string address(value);
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace

// An unset variable leaves the member's default; one that is set but refused replaces it with an
// empty address.
SpotifyServices program_spotify_services(const Environment& env) {
  SpotifyServices services;
  if (const auto value = env.get("LVX_SEARCH_CATALOGUE")) services.catalogue = secure_address(*value).value_or("");
  if (const auto value = env.get("LVX_SEARCH_LOOKUP")) services.lookup = secure_address(*value).value_or("");
  return services;
}

HostLoops program_loops() {
  HostLoops loops;
  loops.party_housekeeping = party_housekeeping;
  loops.reaction_relay = [](EventSink& events, std::shared_ptr<Host> host) { reaction_relay(events, std::move(host)); };
  loops.guest_search_worker = guest_search_worker;
  loops.view_publisher = view_publisher;
  loops.spotify_starter = spotify_starter;
  return loops;
}

void shut_down_host(Host& host) {
  // Set before anything stops, so that a later set_mode cannot start the engine again.
  host.closing.store(true);
  if (host.spotify_client) host.spotify_client->cancel_sign_in();
  set_mic(host, false);
  host.muted.store(false);
  set_mode(host, VocalMode::Off);
  // Reads the mute just lifted, so it follows it.
  sync_spotify_mute(host);
  // Acts only while no engine runs, so it follows the engine's stop.
  spotify_volume_when_idle(host, 1.0f);
  // Runs last, to write settings changes that are still pending.
  host_tick_and_save(host);
}

App::App(AppParts parts) : parts_(std::move(parts)), context_(std::make_shared<CommandContext>(*this)) {}

ShellConfig App::shell_config(const ui::AppContext& context) {
  ShellConfig config;
  config.app_id = context.identity.identifier;
  for (const ui::WindowSettings& settings : context.windows) {
    // Windows left out here can be opened later, as open_stage does with the stage.
    if (!settings.create_at_start) continue;
    WindowOptions options;
    options.label = settings.label;
    options.page = settings.page;
    options.title = settings.title;
    options.width = settings.inner_size.width;
    options.height = settings.inner_size.height;
    options.min_width = settings.min_inner_size.width;
    options.min_height = settings.min_inner_size.height;
    options.visible = settings.visible;
    config.windows.push_back(std::move(options));
  }
  config.serve = [&context](std::string_view path) -> Result<ServedPage> {
    LVX_TRY_ASSIGN(ui::ServedAsset asset, context.serve(path));
    return ServedPage{std::move(asset.content_type), std::move(asset.bytes), std::move(asset.content_security_policy)};
  };
  for (const ui::WindowGrant& grant : context.permissions.windows) {
    // insert adds to what is there, so several grants for one window add up.
    config.commands_by_window[grant.window].insert(grant.commands.begin(), grant.commands.end());
  }
  // The snapshot goes out ten times a second, mostly unchanged.
  config.snapshot_events = {"view"};
  config.on_second_instance = [this](WindowShell& shell) { second_instance(shell); };
  config.setup = [this](WindowShell& shell) { return setup(shell); };
  config.on_call = [this](WindowShell& shell, PageCall page_call) { return call(shell, std::move(page_call)); };
  config.on_run_event = [this](WindowShell& shell, const RunEvent& event) { run_event(shell, event); };
  return config;
}

Status App::setup(WindowShell& shell) {
  shell_.store(&shell);
  // An error is held back, not returned at once: the volume check below still runs without a data
  // folder, and only then does set-up fail.
  Result<std::filesystem::path> resolved = parts_.platform.folders.data_folder();
  // A copy that another one already runs for must not even give the player its volume
  // back: that copy holds it down.
  if (resolved.ok() && parts_.claim_data_folder) {
    Result<bool> claimed = parts_.claim_data_folder(*resolved);
    // A lock that cannot be tried is only logged and set-up goes on; a clear "taken" ends it.
    if (!claimed.ok()) {
      log_failure("could not lock the data folder", claimed.error());
    } else if (!*claimed) {
      return Error("Lorvane Vudev already runs with the data folder " + resolved->string());
    }
  }
  if (parts_.sound != nullptr) {
    Status repaired = check_spotify_volume(parts_.platform, *parts_.sound, parts_.player_name);
    if (!repaired.ok()) log_failure("could not check the Spotify volume", repaired.error());
  }
  LVX_TRY_ASSIGN(std::filesystem::path folder, std::move(resolved));
  std::shared_ptr<Host> made = parts_.make_host(folder);
  {
    // The lock covers just the assignment; readers on other threads take their own copy through
    // host().
    std::lock_guard lock(host_mutex_);
    host_ = made;
  }
  context_->register_host(made);

  // Comes before the first spawn, so a window that cannot be fitted ends set-up with no loop
  // started.
  LVX_TRY(apply_ui_scale(shell, settings_copy(*made).uiScale));

  // Each spawn below copies its loop body and the Host pointer into the closure, so a detached
  // thread does not reach back into this App for them.
  const HostLoops& loops = parts_.loops;
  EventSink* events = &shell;
  if (loops.party_housekeeping) LVX_TRY(parts_.spawn([made, body = loops.party_housekeeping] { body(made); }));
  start_update_look();
  if (loops.reaction_relay) {
    LVX_TRY(parts_.spawn([made, events, body = loops.reaction_relay] { body(*events, made); }));
  }
  if (loops.guest_search_worker) LVX_TRY(parts_.spawn([made, body = loops.guest_search_worker] { body(made); }));
  if (loops.view_publisher) {
    LVX_TRY(parts_.spawn([made, events, body = loops.view_publisher] { body(*events, made); }));
  }
  if (loops.spotify_starter) LVX_TRY(parts_.spawn([made, body = loops.spotify_starter] { body(made); }));
  return {};
}

void App::second_instance(WindowShell& shell) {
  shell_.store(&shell);
  std::shared_ptr<ShellWindow> main = shell.window(kMainLabel);
  if (!main) return;
  // The window is neither shown nor moved; a failing step is of no consequence.
  (void)main->unminimize();
  (void)main->focus();
}

bool App::call(WindowShell& shell, PageCall page_call) {
  shell_.store(&shell);
  if (!parts_.dispatch) return false;
  // The closure owns the page's reply function, because a command may answer after this call has
  // returned. The returned bool says whether the command was taken, not whether it succeeded.
  CommandCall command{std::move(page_call.command), std::move(page_call.payload),
                      [reply = std::move(page_call.reply)](CommandReply answer) {
                        reply(PageReply{answer.ok, std::move(answer.json)});
                      }};
  return parts_.dispatch(context_, std::move(command));
}

void App::run_event(WindowShell& shell, const RunEvent& event) {
  shell_.store(&shell);
  switch (event.kind) {
    case RunEventKind::WindowDestroyed:
      // The exit makes the shell raise Exit, and shut_down runs from there; closing another window
      // leaves the program running.
      if (event.window == kMainLabel) shell.exit(0);
      break;
    case RunEventKind::Exit:
      shut_down();
      break;
    case RunEventKind::Ready:
    case RunEventKind::ExitRequested:
      break;
  }
}

void App::shut_down() {
  std::shared_ptr<Host> registered = host();
  if (!registered) return;
  shut_down_host(*registered);
  if (parts_.after_shutdown) parts_.after_shutdown(*registered);
}

// Returns a copy, so the Host stays alive for the caller after the lock is released.
std::shared_ptr<Host> App::host() const {
  std::lock_guard lock(host_mutex_);
  return host_;
}

Status App::open_stage() {
  WindowShell* current = shell();
  if (current == nullptr) return Error("the windows are not there yet");
  return open_stage_window(*current);
}

Status App::toggle_full_screen() {
  WindowShell* current = shell();
  if (current == nullptr) return Error("the windows are not there yet");
  return toggle_stage_full_screen(*current);
}

Status App::fit_main_window() {
  WindowShell* current = shell();
  std::shared_ptr<Host> registered = host();
  // Before set-up there is nothing to fit, so this counts as success, unlike the two stage
  // operations above.
  if (current == nullptr || !registered) return {};
  return refit_main_window(*current, settings_copy(*registered).uiScale);
}

void App::start_update_look() {
  if (parts_.updates.look) parts_.updates.look();
}

void App::start_update_install() {
  if (parts_.updates.install) parts_.updates.install();
}

}  // namespace lvx
