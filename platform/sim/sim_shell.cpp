/*
 * Plays the window system for tests by keeping window states in maps by label, under one mutex
 * shared by the shell and its window handles. A handle holds only a label and a reference to the
 * shell, so each window operation looks the state up afresh, is logged, and may be made to fail.
 * Callbacks such as run events, set-up and map hooks are called after the lock is released,
 * because they may call back into the shell. Tests script monitors, placement and failures first,
 * call start(), then drive the windows and read back states and calls.
 */
#include "platform/sim/sim_shell.h"

#include <chrono>
#include <cmath>

namespace lvx {
namespace {

// Rounds to the nearest pixel, halves away from zero: 101 at scale 1.5 is 151.5 and gives 152.
std::uint32_t to_physical(std::uint32_t logical, double scale) {
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(logical) * scale));
}

}  // namespace

SimShell::SimShell(ShellConfig config) : config_(std::move(config)) {
  // One 1920 x 1080 monitor with a 48-pixel panel, unless a test says otherwise.
  Monitor only;
  only.name = "sim-0";
  only.size = {1920, 1080};
  // The panel takes its 48 pixels from the height only: 1080 - 48 = 1032.
  only.work_size = {1920, 1032};
  monitors_.push_back(only);
  primary_ = 0;
  new_monitor_ = 0;
}

// The call is logged before anything can fail, so refused operations show up in calls() too. A
// closed window is reported ahead of an injected failure. The returned pointer leads into windows_
// and may be used only while the caller still holds the lock.
Result<SimWindowState*> SimShell::begin(const std::string& label, const char* operation) {
  calls_.push_back(label + " " + operation);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error("the window " + label + " is closed");
  if (auto failure = failures_.find(operation); failure != failures_.end()) return Error(failure->second);
  return &it->second;
}

// An index can outlive its monitor when set_monitors() installs a shorter list, so one past the
// end counts as unknown.
std::optional<Monitor> SimShell::monitor_at(std::optional<std::size_t> index) const {
  if (!index || *index >= monitors_.size()) return std::nullopt;
  return monitors_[*index];
}

// Expands to plain statements instead of a block of its own, so that the lock lasts until the end
// of the calling scope and w stays valid there. The early return hands the error to the caller of
// the window operation. It can stand only once in a scope, since it declares lock, found and w.
#define LVX_SIM_WINDOW_OP(name)                               \
  std::lock_guard lock(shell_.mutex_);                        \
  Result<SimWindowState*> found = shell_.begin(label_, name); \
  if (!found.ok()) return std::move(found).error();           \
  SimWindowState& w = *found.value()

Result<PhysicalSize> SimWindow::outer_size() {
  LVX_SIM_WINDOW_OP("outer_size");
  return PhysicalSize{w.inner.width + w.frame.width, w.inner.height + w.frame.height};
}

Result<PhysicalSize> SimWindow::inner_size() {
  LVX_SIM_WINDOW_OP("inner_size");
  return w.inner;
}

Result<bool> SimWindow::is_maximized() {
  LVX_SIM_WINDOW_OP("is_maximized");
  return w.maximized;
}

Result<bool> SimWindow::is_full_screen() {
  LVX_SIM_WINDOW_OP("is_full_screen");
  return w.full_screen;
}

Result<std::optional<Monitor>> SimWindow::current_monitor() {
  LVX_SIM_WINDOW_OP("current_monitor");
  return shell_.monitor_at(w.monitor);
}

Status SimWindow::set_inner_size(PhysicalSize size) {
  LVX_SIM_WINDOW_OP("set_inner_size");
  w.inner = size;
  return {};
}

// Takes the first monitor whose rectangle contains the corner. Right and bottom edges are
// exclusive: with two 1920-wide monitors side by side, x = 1919 is on the first and x = 1920 on
// the second. A corner outside all of them leaves the monitor as it was.
Status SimWindow::set_outer_position(PhysicalPosition position) {
  LVX_SIM_WINDOW_OP("set_outer_position");
  w.position = position;
  // The window now lies on the monitor that holds its corner.
  for (std::size_t i = 0; i < shell_.monitors_.size(); ++i) {
    const Monitor& m = shell_.monitors_[i];
    if (position.x >= m.position.x && position.y >= m.position.y &&
        position.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        position.y < m.position.y + static_cast<std::int64_t>(m.size.height)) {
      w.monitor = i;
      break;
    }
  }
  return {};
}

Status SimWindow::set_full_screen(bool on) {
  LVX_SIM_WINDOW_OP("set_full_screen");
  w.full_screen = on;
  return {};
}

Status SimWindow::set_zoom(double zoom) {
  LVX_SIM_WINDOW_OP("set_zoom");
  w.zoom = zoom;
  return {};
}

Status SimWindow::show() {
  LVX_SIM_WINDOW_OP("show");
  w.visible = true;
  return {};
}

Status SimWindow::unminimize() {
  LVX_SIM_WINDOW_OP("unminimize");
  w.minimized = false;
  return {};
}

Status SimWindow::unmaximize() {
  LVX_SIM_WINDOW_OP("unmaximize");
  w.maximized = false;
  return {};
}

Status SimWindow::focus() {
  LVX_SIM_WINDOW_OP("focus");
  // Focus is exclusive, so it is taken from all windows before this one gets it.
  for (auto& [label, other] : shell_.windows_) other.focused = false;
  w.focused = true;
  return {};
}

// Runs the hook at once if the window is already mapped, otherwise keeps it for SimShell::map().
// On an error the hook is neither kept nor run.
Status SimWindow::when_mapped(std::function<void()> hook) {
  {
    // The inner block ends the lock before hook() runs; a hook that used a window operation would
    // otherwise lock the same non-recursive mutex again.
    LVX_SIM_WINDOW_OP("when_mapped");
    if (!w.mapped) {
      shell_.map_hooks_[label_].push_back(std::move(hook));
      return {};
    }
  }
  hook();
  return {};
}

#undef LVX_SIM_WINDOW_OP

std::shared_ptr<ShellWindow> SimShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(label);
  // Handles stay in handles_ after their window closes, so the window's state decides whether the
  // label is still open.
  if (it == handles_.end() || !windows_.contains(label)) return nullptr;
  return it->second;
}

// An injected failure is reported before a duplicate label. Sizes in the options are logical and
// are scaled by the monitor for new windows: 800 at scale 1.25 becomes 1000. With no known
// monitor, the scale of a default Monitor applies. The new window is not mapped yet, even if
// visible.
Result<std::shared_ptr<ShellWindow>> SimShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  calls_.push_back(options.label + " create_window");
  if (auto failure = failures_.find("create_window"); failure != failures_.end()) return Error(failure->second);
  if (windows_.contains(options.label)) return Error("a window labelled " + options.label + " already exists");
  const double scale = monitor_at(new_monitor_).value_or(Monitor{}).scale_factor;
  SimWindowState state;
  state.inner = {to_physical(options.width, scale), to_physical(options.height, scale)};
  state.frame = new_frame_;
  state.position = new_position_;
  state.monitor = new_monitor_;
  state.visible = options.visible;
  state.title = options.title;
  state.page = options.page;
  windows_[options.label] = state;
  // The handle refers back to this shell, so it must not be used after the shell is gone.
  auto handle = std::make_shared<SimWindow>(*this, options.label);
  handles_[options.label] = handle;
  return std::shared_ptr<ShellWindow>(handle);
}

Result<std::optional<Monitor>> SimShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  calls_.push_back("shell primary_monitor");
  if (auto failure = failures_.find("primary_monitor"); failure != failures_.end()) return Error(failure->second);
  return monitor_at(primary_);
}

Result<std::vector<Monitor>> SimShell::monitors() {
  std::lock_guard lock(mutex_);
  calls_.push_back("shell monitors");
  if (auto failure = failures_.find("monitors"); failure != failures_.end()) return Error(failure->second);
  return monitors_;
}

// Only the first call has an effect, and its code is kept. The windows are removed before the
// events go out, so a handler for ExitRequested already finds them closed. Destroyed events follow
// in label order, then Exit.
void SimShell::exit(int code) {
  std::vector<std::string> closed;
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    exit_code_ = code;
    for (const auto& [label, state] : windows_) closed.push_back(label);
    windows_.clear();
    map_hooks_.clear();
  }
  // Done before the run events, so handlers that emit during the exit already get a failure.
  events_.fail_after(0);
  if (config_.on_run_event) {
    config_.on_run_event(*this, {RunEventKind::ExitRequested, {}});
    for (const std::string& label : closed) config_.on_run_event(*this, {RunEventKind::WindowDestroyed, label});
    config_.on_run_event(*this, {RunEventKind::Exit, {}});
  }
}

Status SimShell::emit(std::string_view event, std::string_view payload_json) {
  return events_.emit(event, payload_json);
}

// Stops at the first window that cannot be created, leaving earlier ones open and sending no
// Ready. Ready goes out before the set-up hook, whose status becomes the result.
Status SimShell::start() {
  for (const WindowOptions& options : config_.windows) {
    Result<std::shared_ptr<ShellWindow>> made = create_window(options);
    if (!made.ok()) return std::move(made).error().with_context("the app could not be started");
  }
  if (config_.on_run_event) config_.on_run_event(*this, {RunEventKind::Ready, {}});
  if (config_.setup) return config_.setup(*this);
  return {};
}

// The window label goes to the router as given, without a check that such a window is open. The
// promise is shared with the reply function, so a reply may arrive after this call has returned.
std::future<PageReply> SimShell::invoke_async(const std::string& window, const std::string& command,
                                              std::variant<std::string, std::vector<std::uint8_t>> payload) {
  auto promise = std::make_shared<std::promise<PageReply>>();
  auto once = std::make_shared<std::once_flag>();
  std::future<PageReply> answer = promise->get_future();
  PageCall call{window, command, std::move(payload), [promise, once](PageReply reply) {
                  // A second reply is dropped here, because setting a promise twice would throw.
                  std::call_once(*once, [&] { promise->set_value(std::move(reply)); });
                }};
  route_page_call(config_, *this, std::move(call));
  return answer;
}

PageReply SimShell::invoke(const std::string& window, const std::string& command, std::string payload_json) {
  std::future<PageReply> answer = invoke_async(window, command, std::move(payload_json));
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The body is JSON, like a page's other replies, hence the inner quotes.
    return {false, "\"the call was never answered\""};
  }
  return answer.get();
}

void SimShell::second_start() {
  if (config_.on_second_instance) config_.on_second_instance(*this);
}

void SimShell::close(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // Unknown and already closed labels end here, so a window is reported destroyed only once.
    // Hooks still waiting for the map are dropped without running.
    if (windows_.erase(label) == 0) return;
    map_hooks_.erase(label);
  }
  if (config_.on_run_event) config_.on_run_event(*this, {RunEventKind::WindowDestroyed, label});
}

// Does nothing for a window that is hidden, already mapped or closed. The hooks are moved out
// under the lock and run after it in the order they were added. As mapped is set first, a hook
// that calls when_mapped() again has its new hook run at once.
void SimShell::map(const std::string& label, PhysicalSize frame) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.visible || it->second.mapped) return;
    it->second.mapped = true;
    it->second.frame = frame;
    hooks = std::move(map_hooks_[label]);
    map_hooks_.erase(label);
  }
  for (auto& hook : hooks) hook();
}

// Windows keep their monitor index, which may now mean another monitor or none.
void SimShell::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void SimShell::place_new_windows(std::optional<std::size_t> monitor, PhysicalPosition position, PhysicalSize frame) {
  std::lock_guard lock(mutex_);
  new_monitor_ = monitor;
  new_position_ = position;
  new_frame_ = frame;
}

// Failures are kept by operation name alone, so "focus" fails for all windows, not for one.
void SimShell::fail(const std::string& operation, std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  if (message) {
    failures_[operation] = *message;
  } else {
    failures_.erase(operation);
  }
}

std::optional<SimWindowState> SimShell::state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Creates the window if the label is new, without logging a create_window call. Setting mapped
// here does not run waiting hooks; only map() does.
void SimShell::set_state(const std::string& label, const SimWindowState& state) {
  std::lock_guard lock(mutex_);
  windows_[label] = state;
  if (!handles_.contains(label)) handles_[label] = std::make_shared<SimWindow>(*this, label);
}

std::vector<std::string> SimShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<int> SimShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace lvx
