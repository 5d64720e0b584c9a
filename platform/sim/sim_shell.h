#pragma once
// The window shell in memory: windows by label with scriptable sizes, states and
// monitors, injectable failures, a page-call entry point and the recorded events. There is
// no GUI thread: every operation runs on the caller's thread under the shell's lock, and
// hooks run on the thread of the test step that triggers them.

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/window_shell.h"

namespace lvx {

class SimShell;

// One window's state as a test sets and reads it.
struct SimWindowState {
  PhysicalSize inner;
  PhysicalSize frame;  // added to the inner size for the outer size
  PhysicalPosition position;
  std::optional<std::size_t> monitor;  // index into the shell's monitors; none: unknown
  double zoom = 1.0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool full_screen = false;
  bool focused = false;
  bool mapped = false;  // on the screen; see SimShell::map
  std::string title;
  std::string page;
};

class SimWindow final : public ShellWindow {
 public:
  SimWindow(SimShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<bool> is_maximized() override;
  Result<bool> is_full_screen() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_inner_size(PhysicalSize size) override;
  Status set_outer_position(PhysicalPosition position) override;
  Status set_full_screen(bool on) override;
  Status set_zoom(double zoom) override;
  Status show() override;
  Status unminimize() override;
  Status unmaximize() override;
  Status focus() override;
  Status when_mapped(std::function<void()> hook) override;

 private:
  SimShell& shell_;
  std::string label_;
};

class SimShell final : public WindowShell {
 public:
  explicit SimShell(ShellConfig config);

  // --- WindowShell ---------------------------------------------------------------------
  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& options) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> monitors() override;
  void exit(int code) override;
  // Recorded; fails once the shell has exited.
  Status emit(std::string_view event, std::string_view payload_json) override;

  // --- the test's side ------------------------------------------------------------------
  // Creates the configured windows and runs the set-up hook (the first Ready).
  Status start();
  // A page's call from that window; the future is ready once the reply route was used.
  std::future<PageReply> invoke_async(const std::string& window, const std::string& command,
                                      std::variant<std::string, std::vector<std::uint8_t>> payload);
  // Waits for the reply up to 10 s; a call never answered gives a failure saying so.
  PageReply invoke(const std::string& window, const std::string& command, std::string payload_json = "{}");
  // The program is started a second time.
  void second_start();
  // The user closes the window.
  void close(const std::string& label);
  // The window manager puts the shown window on the screen in this frame; the hooks
  // waiting for that run on the caller's thread.
  void map(const std::string& label, PhysicalSize frame);

  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  // New windows open on this monitor (none: the shell cannot tell) at this position.
  void place_new_windows(std::optional<std::size_t> monitor, PhysicalPosition position, PhysicalSize frame = {});
  // The next operations of that name ("set_zoom", "focus", "monitors", "create_window" …)
  // fail with the message until cleared with none.
  void fail(const std::string& operation, std::optional<std::string> message);

  std::optional<SimWindowState> state(const std::string& label) const;
  void set_state(const std::string& label, const SimWindowState& state);
  // Window operations in the order they ran, as "label operation".
  std::vector<std::string> calls() const;
  std::vector<RecordingEvents::Event> events() const { return events_.events(); }
  std::vector<RecordingEvents::Event> events_named(std::string_view name) const { return events_.named(name); }
  std::optional<int> exit_code() const;

  const ShellConfig& config() const { return config_; }

 private:
  friend class SimWindow;
  // Looks the window up, records the call and checks an injected failure; the lock is held.
  Result<SimWindowState*> begin(const std::string& label, const char* operation);
  std::optional<Monitor> monitor_at(std::optional<std::size_t> index) const;

  ShellConfig config_;
  mutable std::mutex mutex_;
  std::map<std::string, SimWindowState, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<SimWindow>, std::less<>> handles_;
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> map_hooks_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<std::size_t> new_monitor_;
  PhysicalPosition new_position_;
  PhysicalSize new_frame_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::optional<int> exit_code_;
  RecordingEvents events_;
};

}  // namespace lvx
