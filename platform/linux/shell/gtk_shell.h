#pragma once
// The window shell on a Linux desktop: a GtkApplication keyed by the application id (a
// second start activates the running copy and ends), one WebKit web view per window
// showing the served pages from the "lvx" scheme, page calls through the script message
// handler "lvx" answered with {ok: reply} or {error: failure}, and events evaluated into
// every page. Pages may navigate only within the served pages and open no windows.
//
// Threads: run() is called on the process's main thread, which becomes the GUI thread.
// Window operations from other threads are carried out there and waited for; once the
// event loop has ended they fail.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/window_shell.h"

namespace lvx {

class GtkShell final : public WindowShell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Opens the display and runs the application until it ends; its exit code. A second
  // copy ends with 0 at once. Fails when there is no display to open.
  Result<int> run();

  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& options) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> monitors() override;
  void exit(int code) override;
  Status emit(std::string_view event, std::string_view payload_json) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lvx
