#pragma once
// The one entry from the window shell to the commands: a page's call by name, with its
// arguments, answered through its reply route. Every accepted call runs as a task of its
// own, so a slow body never holds up another call.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/main/app_handle.h"
#include "app/main/commands/task_pool.h"

namespace lvx {

class Host;

// ok: `json` is the reply's JSON text; otherwise it is the failure's JSON value (a string,
// a problem object or a door problem object).
struct CommandReply {
  bool ok = false;
  std::string json;

  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

using ReplyRoute = std::function<void(CommandReply)>;

// The raw bytes alternative is never sent by the pages; it is refused per argument.
using CommandPayload = std::variant<std::string /* JSON text */, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CommandPayload payload;
  ReplyRoute reply;
};

// What every task can reach: the registered Host (none until set-up registers it), the
// application, and the run time the tasks run on.
class CommandContext {
 public:
  explicit CommandContext(AppHandle& app, TaskPoolOptions tasks = {}) : app_(app), tasks_(tasks) {}

  void register_host(std::shared_ptr<Host> host) {
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
  }
  std::shared_ptr<Host> host() const {
    std::lock_guard lock(mutex_);
    return host_;
  }
  AppHandle& app() const { return app_; }
  TaskPool& tasks() { return tasks_; }

  // Where a host creates the Client ID that the sign-in asks for.
  std::string spotify_dashboard = "https://developer.spotify.com/dashboard";

 private:
  AppHandle& app_;
  TaskPool tasks_;
  mutable std::mutex mutex_;
  std::shared_ptr<Host> host_;
};

// True when the name is a command: its task has been started and the call's reply will
// come through its route. False for any other name; the shell then fails the call with
// "Command {} not found".
bool invoke_dispatch(const std::shared_ptr<CommandContext>& context, CommandCall call);

}  // namespace lvx
