#include "app/updates/updates.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "app/updates/backup.h"
#include "common/log.h"

namespace lvx {
namespace {

UpdateState state_of(UpdateState::Code code) {
  UpdateState state;
  state.code = code;
  return state;
}

UpdateState found_state(const PendingUpdate& update) {
  UpdateState state = state_of(UpdateState::Code::Found);
  state.version = update.version;
  state.notes = update.notes;
  return state;
}

UpdateState fetching_state(std::uint8_t percent) {
  UpdateState state = state_of(UpdateState::Code::Fetching);
  state.percent = percent;
  return state;
}

std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  const std::uint64_t scaled =
      received > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max()
                                                                 : received * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / total, 100));
}

}  // namespace

void set_update_state(Updates& updates, UpdateState state) {
  std::lock_guard lock(updates.state_mutex);
  updates.state = std::move(state);
}

UpdateState update_state_copy(const Updates& updates) {
  std::lock_guard lock(updates.state_mutex);
  return updates.state;
}

bool begin_update_step(Updates& updates, UpdateState next) {
  std::lock_guard lock(updates.state_mutex);
  const auto code = updates.state.code;
  if (code == UpdateState::Code::Looking || code == UpdateState::Code::Fetching) return false;
  updates.state = std::move(next);
  return true;
}

void set_pending_update(Updates& updates, const std::optional<PendingUpdate>& pending) {
  std::optional<std::string> text;
  if (pending) text = json::compact_text(*pending);
  std::lock_guard lock(updates.found_mutex);
  updates.found = std::move(text);
}

std::optional<PendingUpdate> pending_update_copy(const Updates& updates) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(updates.found_mutex);
    text = updates.found;
  }
  if (!text) return std::nullopt;
  auto pending = json::parse<PendingUpdate>(*text);
  if (!pending) return std::nullopt;  // only this file writes it
  return std::move(pending).value();
}

std::string update_error_text(const Error& error, std::string_view service_base) {
  std::string text = error.text();
  if (service_base.empty()) return text;
  static constexpr std::string_view kHidden = "\u2026";
  for (std::size_t at = text.find(service_base); at != std::string::npos;
       at = text.find(service_base, at + kHidden.size())) {
    text.replace(at, service_base.size(), kHidden);
  }
  return text;
}

void report_not_installed(Updates& updates, const Error& error, std::string_view service_base) {
  log_line("the update was not installed: " + update_error_text(error, service_base));
  set_update_state(updates, state_of(UpdateState::Code::NotInstalled));
}

void start_update_thread(UpdateContext context, UpdateJob job) {
  try {
    std::thread([context = std::move(context), job] { update_job_thread(context, job); }).detach();
  } catch (const std::system_error&) {
    log_line("failed to spawn thread");
    std::abort();
  }
}

void update_job_thread(const UpdateContext& context, UpdateJob job) {
  try {
    if (job == UpdateJob::Look) {
      run_update_look(context);
    } else {
      run_update_install(context);
    }
  } catch (...) {
    Host& host = *context.host;
    set_update_state(host.updates, state_of(UpdateState::Code::NotInstalled));
    if (job == UpdateJob::Install) resume_after_update(host);
  }
}

void run_update_look(const UpdateContext& context) {
  Updates& updates = context.host->updates;
  const UpdaterConfig& config = context.config;
  if (config.service_base.empty()) {
    set_update_state(updates, state_of(UpdateState::Code::Off));
    return;
  }
  if (!begin_update_step(updates, state_of(UpdateState::Code::Looking))) return;
  auto found = look_for_update(*context.http, config);
  if (!found) {
    log_line("could not look for updates: " + update_error_text(found.error(), config.service_base));
    set_update_state(updates, state_of(UpdateState::Code::Failed));
    return;
  }
  set_pending_update(updates, *found);
  set_update_state(updates, *found ? found_state(**found) : state_of(UpdateState::Code::Latest));
}

void run_update_install(const UpdateContext& context) {
  Host& host = *context.host;
  Updates& updates = host.updates;
  const UpdaterConfig& config = context.config;
  if (party_busy(host)) return;
  const std::optional<PendingUpdate> pending = pending_update_copy(updates);
  if (!pending) return;
  if (!begin_update_step(updates, fetching_state(0))) return;

  auto package = download_update(*context.http, config, *pending, [&](std::uint64_t received, std::uint64_t total) {
    set_update_state(updates, fetching_state(download_percent(received, total)));
  });
  if (!package) {
    report_not_installed(updates, package.error(), config.service_base);
    return;
  }

  // The program's own shutdown may already be under way: its flag is never taken back here.
  const bool shutting_down = host.closing.exchange(true);
  // A song may have started while the download ran: the party goes first.
  if (party_busy(host)) {
    if (!shutting_down) host.closing.store(false);
    set_update_state(updates, found_state(*pending));
    return;
  }
  host_tick_and_save(host);
  if (Status backup = back_up_data_files(host.data_folder); !backup) {
    log_failure("no backup before the update", backup.error());
  }
  Status installed = install_update(config, *package, *context.installer, context.before_exit);
  if (!installed) {
    report_not_installed(updates, installed.error(), config.service_base);
    if (!shutting_down) resume_after_update(host);
  }
}

}  // namespace lvx
