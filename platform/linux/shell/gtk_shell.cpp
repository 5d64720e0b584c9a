/*
 * Shows the app's windows as GTK windows with a WebKit view each, serves their pages over the lvx
 * scheme and carries calls and events between pages and core. Window work belongs to the thread
 * that calls run(); others get there through Impl::on_gui(), which waits for a result, or post(),
 * which does not. A page's message passes on_script_message() and route_page_call(), and its
 * answer returns through a PendingReply. Events go from emit() through deliver() into each page.
 * exit_now() shuts down in a fixed order: events are closed first, windows destroyed next, and
 * `ended` set last, which frees threads still waiting.
 */
#include "platform/linux/shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <vector>

#include "common/log.h"

namespace lvx {
namespace {

constexpr const char* kScheme = "lvx";
// The closing slash is part of the origin: is_own_page() relies on it to tell hosts apart, and
// page names are appended straight after it.
constexpr std::string_view kPageOrigin = "lvx://app/";
// Must stay the same as the detail in the "script-message-with-reply-received::lvx" signal that
// make_window() connects, or page calls go unheard.
constexpr const char* kHandler = "lvx";

bool is_own_page(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.substr(0, kPageOrigin.size()) == kPageOrigin || text == "lvx://app";
}

// Casting a double outside the target's range is undefined, so it is clamped first: 3e9 becomes
// 2147483647. NaN would pass through clamp and is turned to 0 before it.
std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(value, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Written as a negated comparison so that NaN gives 0 along with negatives. Large values stop at
// the top: 5e9 becomes 4294967295.
std::uint32_t to_u32(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(value, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

// GDK measures in logical pixels while Monitor holds physical ones, so sizes and positions are
// multiplied by the scale: 1920x1080 at scale 2 becomes 3840x2160. The 1.0 moves the product to
// double, beyond the reach of int overflow. A monitor without a model keeps the default name.
Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.size = {to_u32(geometry.width * 1.0 * scale), to_u32(geometry.height * 1.0 * scale)};
  m.position = {to_i32(geometry.x * 1.0 * scale), to_i32(geometry.y * 1.0 * scale)};
  m.work_size = {to_u32(work.width * 1.0 * scale), to_u32(work.height * 1.0 * scale)};
  m.work_position = {to_i32(work.x * 1.0 * scale), to_i32(work.y * 1.0 * scale)};
  m.scale_factor = scale;
  return m;
}

}  // namespace

// One open window: its GTK window and web view, owned by GTK; this record lives in the
// shell's map until the window is destroyed.
struct GtkWin {
  GtkShell::Impl* shell = nullptr;
  // The key in Impl::windows as well; on_destroy() finds the record by it, so it must not change
  // while the window is open.
  std::string label;
  std::string uri;  // the page it shows
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Our own reference from its creation, given back in on_destroy(), unlike the window and view.
  WebKitUserContentManager* content = nullptr;
  bool full_screen = false;  // as asked, then as the window system reports it
  bool mapped = false;       // has been on the screen
  // Waiting for the first map; on_map_event() runs them once and empties the list.
  std::vector<std::function<void()>> map_hooks;
  // The snapshot events the page holds, by event: their payloads as delivered.
  std::map<std::string, std::string, std::less<>> held;
};

// A page call's reply, answered once on the GUI thread; a call dropped without an answer
// still settles the page's promise.
struct PendingReply {
  GtkShell::Impl* shell;
  // A label and not a GtkWin pointer, since the window may close before the answer comes.
  std::string window;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Shared by answer() and the destructor: whichever comes first settles the promise, and later
  // answers are dropped.
  std::once_flag once;

  PendingReply(GtkShell::Impl* s, std::string w, WebKitScriptMessageReply* r, JSCContext* c)
      : shell(s), window(std::move(w)), reply(r), context(c) {
    // WebKit lends both objects for the length of the signal, while an answer may come much later,
    // so each gets a reference here.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
  }
  ~PendingReply();
  void answer(PageReply page_reply);
};

struct GtkShell::Impl {
  GtkShell& owner;
  ShellConfig config;
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Set at the start of run(). Until then it equals no running thread's id.
  std::thread::id gui_thread;
  bool started = false;
  bool exiting = false;
  int exit_code = 0;
  // Atomic because emit() reads it on any thread. It is set when the exit begins, `ended` when the
  // exit is done, so exit handlers can still query and change windows in between.
  std::atomic<bool> events_closed{false};
  std::atomic<bool> ended{false};
  bool console_to_stdout = false;
  std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows;  // GUI thread only

  Impl(GtkShell& o, ShellConfig c) : owner(o), config(std::move(c)) {}

  bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread; }

  // Runs `work` on the GUI thread and waits for its result.
  template <class T>
  Result<T> on_gui(std::function<Result<T>()> work) {
    // Run in place: queueing and then waiting on this same thread would block the loop that has to
    // run the work.
    if (on_gui_thread()) return work();
    if (ended.load()) return Error("the window shell has ended");
    // packaged_task can only be moved, but the std::function given to post() must be copyable,
    // hence the shared pointer.
    auto task = std::make_shared<std::packaged_task<Result<T>()>>(std::move(work));
    std::future<Result<T>> done = task->get_future();
    post([task] { (*task)(); });
    // Waits in slices of 100 ms, because a loop that has ended will not run the queued task and
    // its future would then stay unready for good.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (ended.load()) return Error("the window shell has ended");
    }
    return done.get();
  }

  static gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    // Makes the source run once; GLib then calls free_posted() to delete the function.
    return G_SOURCE_REMOVE;
  }
  static void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
  // Always queued for the GUI thread's loop, never run on the caller's thread (as an invoke
  // would when the loop is not running).
  void post(std::function<void()> work) {
    // The source owns the heap copy and frees it through free_posted(), even if it is removed
    // without running. Default priority, above that of ordinary idle work, keeps posted work from
    // waiting behind redraws; equal priority keeps it in the order posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
  }

  // For the GUI thread, which alone changes the map. The pointer holds until that window is
  // destroyed, so look it up again after anything that may close windows.
  GtkWin* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void fire(RunEventKind kind, std::string window = {}) {
    if (config.on_run_event) config.on_run_event(owner, {kind, std::move(window)});
  }

  // --- start and end ---------------------------------------------------------------------
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // GtkApplication is single-instance: a second launch is passed to the first process as another
    // activation and ends up here.
    if (self->started) {
      if (self->config.on_second_instance) self->config.on_second_instance(self->owner);
      return;
    }
    self->started = true;
    self->start();
  }

  // The system asking the program to end (a log-out, a terminal's interrupt) closes it
  // as closing the control window does, so the player is given back and all is saved.
  static gboolean on_end_signal(gpointer data) {
    // GLib delivers the signal from the main loop and not in signal context, so destroying windows
    // and calling handlers is allowed here.
    static_cast<Impl*>(data)->exit_now(0);
    return G_SOURCE_REMOVE;
  }

  void start() {
    // Keeps the application alive between windows; the program ends through exit().
    g_application_hold(G_APPLICATION(app));
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);
    web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Module scripts need a secure, CORS-enabled scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    for (const WindowOptions& options : config.windows) {
      Result<GtkWin*> made = make_window(options);
      if (!made.ok()) {
        log_failure("the app could not be started", made.error());
        // Windows already made are destroyed by exit_now(), and run() returns the 101. The return
        // keeps Ready and setup from following a failed start.
        exit_now(101);
        return;
      }
    }
    fire(RunEventKind::Ready);
    if (config.setup) {
      Status set_up = config.setup(owner);
      if (!set_up.ok()) {
        log_failure("the app could not be set up", set_up.error());
        exit_now(101);
      }
    }
  }

  void exit_now(int code) {
    // Handlers fired below may ask to exit again; the first call's code stands and the teardown is
    // not entered twice.
    if (exiting) return;
    exiting = true;
    exit_code = code;
    // Closed before the handlers hear of the exit, so an emit() from them is refused although the
    // windows still exist.
    events_closed.store(true);
    fire(RunEventKind::ExitRequested);
    // Destroying a window makes on_destroy() erase its map entry, which would invalidate the
    // iterator of a loop over `windows`; the widgets are collected first.
    std::vector<GtkWidget*> open;
    for (const auto& [label, win] : windows) open.push_back(win->window);
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    fire(RunEventKind::Exit);
    // Set after the Exit handlers have run. Threads waiting in on_gui() notice it within about 100
    // ms and return an error.
    ended.store(true);
    // Undoes the hold taken in start().
    g_application_release(G_APPLICATION(app));
    g_application_quit(G_APPLICATION(app));
  }

  // --- windows ---------------------------------------------------------------------------
  Result<GtkWin*> make_window(const WindowOptions& options) {
    // Labels are the map's keys; without this check the new window would replace the record of one
    // that is still open.
    if (find(options.label) != nullptr) return Error("a window labelled " + options.label + " already exists");
    auto win = std::make_unique<GtkWin>();
    win->shell = this;
    win->label = options.label;
    win->window = gtk_application_window_new(app);
    GtkWindow* window = GTK_WINDOW(win->window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(options.width), static_cast<gint>(options.height));
    // One content manager per window, so a call names the window it came from.
    win->content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive unheard. The raw
    // GtkWin pointer stays good when the unique_ptr moves into the map, since the record itself
    // does not move.
    g_signal_connect(win->content, "script-message-with-reply-received::lvx", G_CALLBACK(on_script_message), win.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(win->content, kHandler, nullptr);
    // The context and the content manager can be set only at construction, which is why the view
    // is built from properties.
    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             win->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(win->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout ? TRUE : FALSE);
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), win.get());
    g_signal_connect(win->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), win.get());
    g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), win.get());
    // The minimum is asked of the view, and the window cannot shrink below its child. A side left
    // out becomes 1: a minimum width of 800 alone requests 800x1.
    if (options.min_width || options.min_height) {
      gtk_widget_set_size_request(GTK_WIDGET(win->view), static_cast<gint>(options.min_width.value_or(1)),
                                  static_cast<gint>(options.min_height.value_or(1)));
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
    gtk_widget_show(GTK_WIDGET(win->view));
    g_signal_connect(win->window, "destroy", G_CALLBACK(on_destroy), win.get());
    g_signal_connect(win->window, "window-state-event", G_CALLBACK(on_window_state), win.get());
    g_signal_connect(win->window, "map-event", G_CALLBACK(on_map_event), win.get());
    // Creates the GDK window even if the window stays hidden, so its frame and monitor can be
    // asked for before it is shown.
    gtk_widget_realize(win->window);

    win->uri = std::string(kPageOrigin) + options.page;
    webkit_web_view_load_uri(win->view, win->uri.c_str());
    if (options.visible) gtk_widget_show(win->window);
    // Taken before the move below empties `win`.
    GtkWin* made = win.get();
    windows[options.label] = std::move(win);
    return made;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    Impl* self = win->shell;
    auto it = self->windows.find(win->label);
    if (it == self->windows.end()) return;
    // Taken out of the map but kept alive to the end of this function: handlers of WindowDestroyed
    // no longer find the window, while its label can still be reported.
    std::unique_ptr<GtkWin> gone = std::move(it->second);
    self->windows.erase(it);
    // The content manager can outlive our reference, so its handlers are cut off before the record
    // they point to is freed.
    g_signal_handlers_disconnect_by_data(gone->content, gone.get());
    g_object_unref(gone->content);
    self->fire(RunEventKind::WindowDestroyed, gone->label);
  }

  // A window manager reparents a window into its frame before it maps it, so from here on
  // the frame's extents are known.
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    // Hiding and showing a window maps it again; the hooks belong to the first time.
    if (win->mapped) return FALSE;
    win->mapped = true;
    // The list is moved out and `mapped` is already true, so a hook that calls when_mapped() has
    // its new hook posted and does not disturb this loop.
    std::vector<std::function<void()>> hooks = std::move(win->map_hooks);
    win->map_hooks.clear();
    for (auto& hook : hooks) hook();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    // The mask tells which states changed; without it, maximizing or losing focus would be read as
    // news about full screen. The reported state replaces what set_full_screen() had assumed.
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
      win->full_screen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
  }

  // A page whose web process is gone shows its last picture and takes no input; a fresh
  // load starts a new process, and the page fills itself from the core again.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    // While exiting, a lost web process is expected and a reload would be work for a window about
    // to go.
    if (win->shell->exiting) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                           : "it was ended";
    log_line("the " + win->label + " page's web process ended (" + why + "): loading the page again");
    // Loads the stored address, not whatever the view last showed. What the old page held is
    // cleared by on_load_changed() once the new load commits.
    webkit_web_view_load_uri(view, win->uri.c_str());
  }

  // A page loaded anew holds nothing of what its predecessor was sent.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Commit is the moment the new document replaces the old one; until then the old page is still
    // there with what it was sent.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWin*>(data)->held.clear();
  }

  // The page's own menu only: no reload, back or inspector.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE tells WebKit the menu was dealt with, so none is shown.
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // TRUE means decided here, FALSE leaves it to WebKit's default. Navigation stays on our own
    // pages, requests for new windows are refused whatever their address, and other decisions,
    // such as those on responses, are left alone.
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_page(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // --- pages -----------------------------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path is served as "/". Without a serve function the request fails the same way as
    // for an unknown page, with the cause as its text.
    Result<ServedPage> served = self->config.serve ? self->config.serve(path != nullptr ? path : "/")
                                                   : Result<ServedPage>(Error("nothing is served"));
    if (!served.ok()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    ServedPage& page = served.value();
    const gsize size = page.bytes.size();
    // g_bytes_new copies the data, so WebKit can go on reading the stream after `served` is gone.
    GBytes* bytes = g_bytes_new(page.bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    if (page.content_security_policy) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy->c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    Impl* self = win->shell;
    // Made before the message is read, so each way out of here settles the promise: if the last
    // holder lets go without an answer, the destructor replies.
    auto pending = std::make_shared<PendingReply>(self, win->label, reply, jsc_value_get_context(message));

    std::string command;
    // Stands when the page gives no args. A message that is no object, or whose command is no
    // string, goes on with an empty command.
    std::string args = "{}";
    if (jsc_value_is_object(message)) {
      JSCValue* name = jsc_value_object_get_property(message, "command");
      if (jsc_value_is_string(name)) {
        char* text = jsc_value_to_string(name);
        command = text;
        g_free(text);
      }
      g_object_unref(name);
      JSCValue* given = jsc_value_object_get_property(message, "args");
      if (!jsc_value_is_undefined(given)) {
        char* json = jsc_value_to_json(given, 0);
        args = json != nullptr ? json : "null";
        g_free(json);
      }
      g_object_unref(given);
    }

    // Only the pages we served may call anything; a window showing anything else (had it
    // got there) is refused like an unknown command.
    if (!is_own_page(webkit_web_view_get_uri(win->view))) {
      pending->answer({false, command_not_found(command)});
      return TRUE;
    }
    // The callback shares ownership of the reply, so the call may be answered after this handler
    // has returned.
    PageCall call{win->label, std::move(command), std::move(args),
                  [pending](PageReply answer) { pending->answer(std::move(answer)); }};
    route_page_call(self->config, self->owner, std::move(call));
    // Claims the message; the reply may follow later.
    return TRUE;
  }

  void deliver(const std::string& event, const std::string& payload, const std::string& script) {
    // Snapshot events carry a whole state, so one equal to the last delivered is skipped for that
    // window: payloads 1, 1, 2 run the script twice. Other events are sent each time.
    const bool snapshot = config.snapshot_events.contains(event);
    for (const auto& [label, win] : windows) {
      if (!is_own_page(webkit_web_view_get_uri(win->view))) continue;
      if (snapshot) {
        auto held = win->held.find(event);
        if (held != win->held.end() && held->second == payload) continue;  // the page has it
        // Recorded per window, so a page that was reloaded gets the payload again while the others
        // skip it.
        win->held[event] = payload;
      }
      // Sent without a callback: nothing waits for the script, and an error in it is not reported
      // here.
      webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  // The page may now hold another copy of the state than the last delivered.
  void forget_held(std::string_view label) {
    // Called once a reply has been handed over, so the next snapshot event is delivered even if
    // its payload is unchanged. A window closed by then is ignored.
    if (GtkWin* win = find(label)) win->held.clear();
  }
};

PendingReply::~PendingReply() {
  // Dropped without an answer: the page still hears that the call failed.
  std::call_once(once, [&] {
    // The text carries its own quotes because it is set into JSON as it stands: {"error":"the call
    // was dropped"}.
    PageReply dropped{false, "\"the call was dropped\""};
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    GtkShell::Impl* s = shell;
    // Captures copies and not `this`, since the posted closure runs after this object is gone.
    auto settle = [s, label = window, r, c, dropped] {
      const std::string text = "{\"error\":" + dropped.json + "}";
      JSCValue* value = jsc_value_new_from_json(c, text.c_str());
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
      s->forget_held(label);
    };
    // Replies belong to the GUI thread, so elsewhere the work is queued. After the end there is no
    // loop to run it and nothing is sent.
    if (s->on_gui_thread()) {
      settle();
    } else if (!s->ended.load()) {
      s->post(settle);
    }
  });
  GtkShell::Impl* s = shell;
  WebKitScriptMessageReply* r = reply;
  JSCContext* c = context;
  // Queued after `settle` at the same priority, so the references are let go only once the reply
  // has used them.
  auto release = [r, c] {
    webkit_script_message_reply_unref(r);
    g_object_unref(c);
  };
  if (s->on_gui_thread()) {
    release();
  } else if (!s->ended.load()) {
    s->post(release);
  }
}

// May be called from any thread; a second answer does nothing. The reply goes out at once on the
// GUI thread and is queued from elsewhere, so returning does not mean that the page has it.
void PendingReply::answer(PageReply page_reply) {
  std::call_once(once, [&] {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    // References for `send` itself: the queued closure may run after this PendingReply has given
    // up its own.
    webkit_script_message_reply_ref(r);
    g_object_ref(c);
    auto send = [s = shell, label = window, r, c, page_reply = std::move(page_reply)] {
      // The reply's JSON is set in unparsed: an ok reply of 5 becomes {"ok":5}, a failed one of
      // "no" in quotes becomes {"error":"no"}.
      const std::string text = std::string(page_reply.ok ? "{\"ok\":" : "{\"error\":") + page_reply.json + "}";
      JSCValue* value = jsc_value_new_from_json(c, text.c_str());
      // If the reply's JSON was malformed, the page gets an error in its place, so its promise is
      // still settled.
      if (value == nullptr || jsc_value_is_undefined(value)) {
        if (value != nullptr) g_object_unref(value);
        value = jsc_value_new_from_json(c, "{\"error\":\"the reply could not be read\"}");
      }
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
      s->forget_held(label);
    };
    if (shell->on_gui_thread()) {
      send();
    } else if (!shell->ended.load()) {
      shell->post(std::move(send));
    }
  });
}

// --- ShellWindow -------------------------------------------------------------------------

namespace {

// A handle that holds just the label and looks the window up on each call. It may outlive its
// window, after which calls return an error saying the window is closed, but it refers to the
// shell and must not outlive that.
class GtkShellWindow final : public ShellWindow {
 public:
  GtkShellWindow(GtkShell::Impl& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  Result<PhysicalSize> outer_size() override {
    return with_window<PhysicalSize>([](GtkWin& w) -> Result<PhysicalSize> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      const double scale = gtk_widget_get_scale_factor(w.window);
      // Without a GDK window there is no frame to measure, so the size without decorations is
      // given.
      if (gdk == nullptr) {
        gint width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return PhysicalSize{to_u32(width * scale), to_u32(height * scale)};
      }
      GdkRectangle frame{};
      // The extents include the title bar and borders added by the window manager, in logical
      // pixels like GTK's other sizes.
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{to_u32(frame.width * scale), to_u32(frame.height * scale)};
    });
  }

  Result<PhysicalSize> inner_size() override {
    return with_window<PhysicalSize>([](GtkWin& w) -> Result<PhysicalSize> {
      gint width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      // 800x600 logical pixels at scale 2 are reported as 1600x1200.
      const double scale = gtk_widget_get_scale_factor(w.window);
      return PhysicalSize{to_u32(width * scale), to_u32(height * scale)};
    });
  }

  Result<bool> is_maximized() override {
    return with_window<bool>([](GtkWin& w) -> Result<bool> { return gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0; });
  }

  Result<bool> is_full_screen() override {
    return with_window<bool>([](GtkWin& w) -> Result<bool> { return w.full_screen; });
  }

  Result<std::optional<Monitor>> current_monitor() override {
    return with_window<std::optional<Monitor>>([](GtkWin& w) -> Result<std::optional<Monitor>> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      // Not being on a monitor is an empty answer and not an error; a closed window is the error,
      // raised by with_window().
      if (gdk == nullptr) return std::optional<Monitor>();
      GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
      if (monitor == nullptr) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_of(monitor));
    });
  }

  Status set_inner_size(PhysicalSize size) override {
    return done(with_window<bool>([size](GtkWin& w) -> Result<bool> {
      const double scale = gtk_widget_get_scale_factor(w.window);
      // Back from physical to logical pixels, with fractions cut: 1601 at scale 2 gives 800. The
      // cap of a million is applied before the cast to keep it in gint's range, and a size of 0
      // becomes 1, the least GTK accepts.
      const gint width = std::max(1, static_cast<gint>(std::min(size.width / scale, 1e6)));
      const gint height = std::max(1, static_cast<gint>(std::min(size.height / scale, 1e6)));
      gtk_window_resize(GTK_WINDOW(w.window), width, height);
      return true;
    }));
  }

  Status set_outer_position(PhysicalPosition position) override {
    return done(with_window<bool>([position](GtkWin& w) -> Result<bool> {
      const double scale = gtk_widget_get_scale_factor(w.window);
      // The cast cuts toward zero, so -3 at scale 2 becomes -1.
      gtk_window_move(GTK_WINDOW(w.window), static_cast<gint>(position.x / scale), static_cast<gint>(position.y / scale));
      return true;
    }));
  }

  Status set_full_screen(bool on) override {
    return done(with_window<bool>([on](GtkWin& w) -> Result<bool> {
      if (on) {
        gtk_window_fullscreen(GTK_WINDOW(w.window));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(w.window));
      }
      // The window manager answers later; noting the wish now lets is_full_screen() agree with it
      // at once, until on_window_state() brings the real state.
      w.full_screen = on;
      return true;
    }));
  }

  Status set_zoom(double zoom) override {
    return done(with_window<bool>([zoom](GtkWin& w) -> Result<bool> {
      webkit_web_view_set_zoom_level(w.view, zoom);
      return true;
    }));
  }

  Status show() override {
    return done(with_window<bool>([](GtkWin& w) -> Result<bool> {
      gtk_widget_show(w.window);
      return true;
    }));
  }

  Status unminimize() override {
    return done(with_window<bool>([](GtkWin& w) -> Result<bool> {
      gtk_window_deiconify(GTK_WINDOW(w.window));
      return true;
    }));
  }

  Status unmaximize() override {
    return done(with_window<bool>([](GtkWin& w) -> Result<bool> {
      gtk_window_unmaximize(GTK_WINDOW(w.window));
      return true;
    }));
  }

  Status focus() override {
    return done(with_window<bool>([](GtkWin& w) -> Result<bool> {
      // A hidden window cannot take the focus; showing it is not asked for here.
      if (gtk_widget_get_visible(w.window)) gtk_window_present(GTK_WINDOW(w.window));
      return true;
    }));
  }

  Status when_mapped(std::function<void()> hook) override {
    GtkShell::Impl& shell = shell_;
    return done(with_window<bool>([&shell, hook = std::move(hook)](GtkWin& w) mutable -> Result<bool> {
      // Already mapped: the hook is posted, so it runs from the loop and not inside this call.
      // Otherwise it waits in the record, and is dropped unrun if the window closes first. A
      // window hidden after its first showing still counts as mapped.
      if (w.mapped) {
        shell.post(std::move(hook));
      } else {
        w.map_hooks.push_back(std::move(hook));
      }
      return true;
    }));
  }

 private:
  template <class T>
  Result<T> with_window(std::function<Result<T>(GtkWin&)> work) {
    // The closure takes the label by value and not `this`: on_gui() can give up at the shell's end
    // with the task still queued, when this handle may already be gone.
    const std::string label = label_;
    GtkShell::Impl& shell = shell_;
    return shell_.on_gui<T>([&shell, label, work = std::move(work)]() -> Result<T> {
      GtkWin* w = shell.find(label);
      if (w == nullptr) return Error("the window " + label + " is closed");
      return work(*w);
    });
  }
  // Keeps the error and drops the bool, which is there because on_gui() needs some value to
  // return.
  static Status done(Result<bool> result) {
    if (!result.ok()) return std::move(result).error();
    return {};
  }

  GtkShell::Impl& shell_;
  std::string label_;
};

}  // namespace

// --- GtkShell ------------------------------------------------------------------------------

GtkShell::GtkShell(ShellConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {
  const char* console = std::getenv("LVX_WEB_CONSOLE");
  // Just the exact value "1" turns this on. make_window() reads it for each new view.
  impl_->console_to_stdout = console != nullptr && std::string_view(console) == "1";
}

GtkShell::~GtkShell() {
  // Null when run() was not called or found no display.
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

Result<int> GtkShell::run() {
  // Comes first, since on_gui_thread() decides by it whether work runs in place or is queued.
  impl_->gui_thread = std::this_thread::get_id();
  // X11 first (XWayland on a Wayland desktop): only there may a program place its own
  // windows, and the stage window must go to the room's screen.
  gdk_set_allowed_backends("x11,*");
  // The checking form returns FALSE without a display, where plain gtk_init would end the process.
  // The backend choice above has to precede it to have effect.
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  impl_->app = gtk_application_new(impl_->config.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  const int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  // Repeated here for a loop that ended without exit_now(), so that threads waiting in on_gui()
  // still come free.
  impl_->ended.store(true);
  impl_->events_closed.store(true);
  if (!impl_->started) return status;  // a second copy, or the activation never came
  return impl_->exit_code;
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  Impl& impl = *impl_;
  const std::string name(label);
  Result<bool> open = impl.on_gui<bool>([&impl, name]() -> Result<bool> { return impl.find(name) != nullptr; });
  // Null both for an unknown label and for a shell that has ended.
  if (!open.ok() || !open.value()) return nullptr;
  return std::make_shared<GtkShellWindow>(impl, name);
}

Result<std::shared_ptr<ShellWindow>> GtkShell::create_window(const WindowOptions& options) {
  Impl& impl = *impl_;
  // `options` is copied into the closure, which can stay queued after this call has given up. A
  // label already in use comes back as make_window()'s error.
  LVX_TRY_ASSIGN(bool made, impl.on_gui<bool>([&impl, options]() -> Result<bool> {
    LVX_TRY(impl.make_window(options));
    return true;
  }));
  (void)made;
  return std::shared_ptr<ShellWindow>(std::make_shared<GtkShellWindow>(impl, options.label));
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
  return impl_->on_gui<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return Error("there is no display");
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // A desktop need not name a primary monitor: that gives an empty value, while a missing
    // display is an error.
    if (primary == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(primary));
  });
}

Result<std::vector<Monitor>> GtkShell::monitors() {
  return impl_->on_gui<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return Error("there is no display");
    std::vector<Monitor> all;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      // An index that yields no monitor is skipped, so the list can be shorter than the count.
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(monitor_of(monitor));
    }
    return all;
  });
}

void GtkShell::exit(int code) {
  Impl& impl = *impl_;
  // On the GUI thread the windows are gone when this returns; from elsewhere the exit is queued
  // and the caller goes on at once.
  if (impl.on_gui_thread()) {
    impl.exit_now(code);
    return;
  }
  if (impl.ended.load()) return;
  impl.post([&impl, code] { impl.exit_now(code); });
}

Status GtkShell::emit(std::string_view event, std::string_view payload_json) {
  Impl& impl = *impl_;
  if (impl.events_closed.load()) return Error("the windows are gone");
  // Built once on the caller's thread and run unchanged in each window.
  std::string script = event_delivery_script(event, payload_json);
  if (impl.on_gui_thread()) {
    impl.deliver(std::string(event), std::string(payload_json), script);
  } else {
    // The views may end with the caller, so the closure owns its strings.
    impl.post([&impl, event = std::string(event), payload = std::string(payload_json), script = std::move(script)] {
      // Asked again because an exit may have begun while this was queued. Success from another
      // thread therefore means queued, not delivered.
      if (!impl.events_closed.load()) impl.deliver(event, payload, script);
    });
  }
  return {};
}

}  // namespace lvx
