#pragma once
// The desktop window shell: one running copy of the program, its windows by label with the
// pages they show, the calls those pages make, and the events sent to every window.
//
// Threads: every window operation may be called from any thread; the backend carries it
// out on its GUI thread and waits for the answer. Hooks run on the GUI thread, except a
// page call's reply route, which any thread may use once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/events.h"

namespace lvx {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// In physical pixels, in the desktop's coordinates.
struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  // The part not covered by panels and task bars.
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;  // physical pixels per logical pixel
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A window to create; sizes in logical pixels.
struct WindowOptions {
  std::string label;
  std::string page;  // a path of the served pages, as in "index.html"
  std::string title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  bool visible = true;
};

// A window by label. Once the window is closed every operation fails.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual const std::string& label() const = 0;

  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_full_screen() = 0;
  // None when the desktop does not tell which monitor the window is on.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;

  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_full_screen(bool on) = 0;
  // The web view's zoom; 1 is 100 %.
  virtual Status set_zoom(double zoom) = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status focus() = 0;
  // Runs `hook` once on the GUI thread when the window is first on the screen, by which
  // time a window manager has put its frame around it; soon when that has happened
  // already. A window closed first never runs it.
  virtual Status when_mapped(std::function<void()> hook) = 0;
};

// The answer to a page's call: the reply's JSON text, or the failure's JSON value.
struct PageReply {
  bool ok = false;
  std::string json;
  friend bool operator==(const PageReply&, const PageReply&) = default;
};

// A page's call as the shell hands it on. The payload is the arguments' JSON text; raw
// bytes are never sent by our pages but the shell's transport can carry them.
struct PageCall {
  std::string window;  // label of the calling window
  std::string command;
  std::variant<std::string, std::vector<std::uint8_t>> payload;
  std::function<void(PageReply)> reply;
};

enum class RunEventKind : std::uint8_t {
  Ready,            // the event loop runs (once)
  WindowDestroyed,  // `window` names it
  ExitRequested,
  Exit,  // the event loop is ending
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::string window;
};

// A page or asset as served to the windows.
struct ServedPage {
  std::string content_type;
  std::string bytes;
  std::optional<std::string> content_security_policy;
};

class WindowShell;

struct ShellConfig {
  std::string app_id;  // the single-instance key
  std::vector<WindowOptions> windows;  // created at start
  std::function<Result<ServedPage>(std::string_view path)> serve;
  // What each window's page may call; a call of anything else, or from a window not
  // listed, is refused as if no such command existed.
  std::map<std::string, std::set<std::string>, std::less<>> commands_by_window;
  // Events that carry the whole state each time. One equal to the last delivered to a
  // window is not delivered again, unless the page may hold another copy since: it was
  // answered a call (whose reply may be older) or loaded its page anew.
  std::set<std::string, std::less<>> snapshot_events;

  // The program was started again; runs in the running copy.
  std::function<void(WindowShell&)> on_second_instance;
  // Runs once, on the first Ready; an error ends the program.
  std::function<Status(WindowShell&)> setup;
  // Calls the window may make; the handler answers through the call's reply route. It
  // returns false when no such command exists, and the shell then refuses the call.
  std::function<bool(WindowShell&, PageCall)> on_call;
  std::function<void(WindowShell&, const RunEvent&)> on_run_event;
};

class WindowShell : public EventSink {
 public:
  // The open window with that label, or null.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& options) = 0;
  // None when the desktop names no primary monitor.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // In the desktop's order.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // Closes every window and ends the event loop; the run ends with `code`.
  virtual void exit(int code) = 0;
};

// The failure every refused call gets: the JSON string "Command {name} not found".
std::string command_not_found(std::string_view command);
// Whether the configuration lets that window's page call the command.
bool call_allowed(const ShellConfig& config, std::string_view window, std::string_view command);
// Applies the window's command list, then hands the call to the handler; answers a refused
// or unknown command with command_not_found.
void route_page_call(const ShellConfig& config, WindowShell& shell, PageCall call);

// The script that hands one event to a page's bridge; the payload travels as a string
// literal and is parsed by the page, so no text of it is ever run as script, and a page
// can pass over a payload equal to the last without parsing it.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace lvx
