#pragma once
// The update check and the install, each on a detached thread of its own, and the
// operations on the Host's `Updates` part that they share. The page follows them through
// the UpdateState of the snapshot.
//
// The shell starts a job with one call:
//   UpdateContext jobs{host, http, updater_config(app_context.updater),
//                      [host] { shut_down_host(*host); }, installer};
//   start_update_thread(jobs, UpdateJob::Look);  // or UpdateJob::Install
//
// Threads: the jobs run on their own threads; the state and the pending update are each
// read and replaced under their own lock, never both held. begin_update_step is the only
// thing that keeps a check and an install from overlapping.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/host/host.h"
#include "app/updates/updater.h"
#include "common/http.h"
#include "platform/installer.h"

namespace lvx {

// What a job needs; a cheap copy, taken by the job's thread.
struct UpdateContext {
  std::shared_ptr<Host> host;
  std::shared_ptr<HttpClient> http;
  UpdaterConfig config;
  // The shutdown sequence, run on the install job's thread right before the installer starts.
  std::function<void()> before_exit;
  std::shared_ptr<Installer> installer;
};

enum class UpdateJob { Look, Install };

void set_update_state(Updates& updates, UpdateState state);
UpdateState update_state_copy(const Updates& updates);
// Stores `next` and answers true, unless a check or a download runs: then false and nothing
// changes.
bool begin_update_step(Updates& updates, UpdateState next);

// The pending update: the last check's find, kept in the Host as its compact JSON record.
void set_pending_update(Updates& updates, const std::optional<PendingUpdate>& pending);
std::optional<PendingUpdate> pending_update_copy(const Updates& updates);

// The error with its causes joined by ": ", every occurrence of the service's address with
// its access path replaced by "…", so that neither ever reaches the log.
std::string update_error_text(const Error& error, std::string_view service_base);
// Logs "the update was not installed: …" and sets not_installed.
void report_not_installed(Updates& updates, const Error& error, std::string_view service_base);

// Starts the job on a detached thread; a thread that cannot be made ends the program with
// "failed to spawn thread".
void start_update_thread(UpdateContext context, UpdateJob job);
// The thread body: runs the job; when it ends abnormally the state becomes not_installed,
// and a failed install gives the sound back (resume_after_update). A crashed check leaves
// the closing flag alone, since a real shutdown may have set it.
void update_job_thread(const UpdateContext& context, UpdateJob job);

// One check: looking, then latest, found or failed; "off" without a service address.
void run_update_look(const UpdateContext& context);
// One install attempt of the pending update; does nothing while the party is busy.
void run_update_install(const UpdateContext& context);

}  // namespace lvx
