/*
 * Asks the desktop session over D-Bus to stay awake and later hands back the cookie it got for
 * that. start() tries the screen saver service, then GNOME's session manager, and notes in held_
 * which one answered, so that stop() returns the cookie to the same service. Both open a Bus of
 * their own for the request and work under mutex_. A start while held and a stop while not held
 * succeed without touching the bus.
 */
#include "platform/linux/session_inhibit.h"

#include <gio/gio.h>

#include <vector>

namespace lvx {
namespace {

// Per call, in milliseconds. A start that times out on both services spends up to 2 x 5 s in calls
// with mutex_ held, and a stop from another thread waits that long.
constexpr gint kTimeoutMs = 5'000;
// These serve as interface names and object paths; the bus name to call comes from services_, so a
// fake under another name is still asked through the real interface.
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kGnomeSession = "org.gnome.SessionManager";
constexpr const char* kGnomeSessionPath = "/org/gnome/SessionManager";
// GNOME's flags: 4 keeps the system from suspending, 8 keeps the session from going idle.
constexpr guint kGnomeSuspendAndIdle = 4 | 8;

// Takes over `error`: the message is copied into the result before the GError is freed, so callers
// must not use it afterwards. Null is accepted and gives a general text.
Error gerror(GError* error, std::string_view context) {
  Error out(error != nullptr && error->message != nullptr ? error->message : "unknown D-Bus failure");
  if (error != nullptr) g_error_free(error);
  return std::move(out).with_context(context);
}

// A private connection per request: nothing lives between the rare start and stop calls,
// and closing it never takes the process down.
class Bus {
 public:
  static Result<std::unique_ptr<Bus>> open() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return gerror(error, "no session bus");
    // The message-bus flag makes GDBus introduce itself to the bus daemon, without which the
    // daemon would not route calls.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr) return gerror(error, "could not reach the session bus");
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return std::unique_ptr<Bus>(new Bus(connection));
  }
  ~Bus() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The floating `parameters` are consumed by the call. On success the caller owns the returned
  // variant and must unref it. A reply that does not match `reply` becomes an error, and null
  // accepts any type. With no auto-start, a service that is not running fails and is not launched.
  Result<GVariant*> call(const std::string& name, const char* path, const char* interface, const char* method,
                         GVariant* parameters, const GVariantType* reply) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(connection_, name.c_str(), path, interface, method, parameters, reply,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (result == nullptr) return gerror(error, name + " " + method);
    return result;
  }

 private:
  explicit Bus(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
};

// Consumes the reply. Its "(u)" shape was already checked by the reply type given to Bus::call().
std::uint32_t take_cookie(GVariant* reply) {
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return cookie;
}

}  // namespace

SessionInhibit::SessionInhibit(InhibitServices services) : services_(std::move(services)) {}

SessionInhibit::~SessionInhibit() { (void)stop(); }

Status SessionInhibit::start(std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (held_) return {};
  LVX_TRY_ASSIGN(std::unique_ptr<Bus> bus, Bus::open());
  // A string_view need not end in a zero byte, which g_variant_new's "s" relies on.
  const std::string why(reason);
  Result<GVariant*> saver = bus->call(services_.screen_saver, kScreenSaverPath, kScreenSaver, "Inhibit",
                                      g_variant_new("(ss)", "Lorvane Vudev", why.c_str()), G_VARIANT_TYPE("(u)"));
  if (saver.ok()) {
    held_ = Held{true, take_cookie(saver.value())};
    return {};
  }
  // The arguments are application id, window id (0 for none), reason and flags, here 4 | 8 = 12.
  Result<GVariant*> gnome = bus->call(services_.gnome_session, kGnomeSessionPath, kGnomeSession, "Inhibit",
                                      g_variant_new("(susu)", "app.lvx.vudev", 0u, why.c_str(), kGnomeSuspendAndIdle),
                                      G_VARIANT_TYPE("(u)"));
  if (gnome.ok()) {
    held_ = Held{false, take_cookie(gnome.value())};
    return {};
  }
  // Contexts are put in front, so the chain reads: the general failure, the screen saver's error,
  // then GNOME's, flattened to one text.
  return Error(gnome.error().text()).with_context(saver.error().text()).with_context("the session would not stay awake");
}

Status SessionInhibit::stop() {
  std::lock_guard lock(mutex_);
  if (!held_) return {};
  const Held held = *held_;
  // Forgotten before the bus is tried: if the call below fails, a second stop() has nothing to
  // return and succeeds, and a new start() asks afresh.
  held_.reset();
  LVX_TRY_ASSIGN(std::unique_ptr<Bus> bus, Bus::open());
  // The two interfaces spell the method differently, "UnInhibit" and "Uninhibit", and D-Bus names
  // are case-sensitive.
  Result<GVariant*> reply =
      held.screen_saver
          ? bus->call(services_.screen_saver, kScreenSaverPath, kScreenSaver, "UnInhibit", g_variant_new("(u)", held.cookie), nullptr)
          : bus->call(services_.gnome_session, kGnomeSessionPath, kGnomeSession, "Uninhibit",
                      g_variant_new("(u)", held.cookie), nullptr);
  if (!reply.ok()) return std::move(reply).error().with_context("could not let the session sleep again");
  g_variant_unref(reply.value());
  return {};
}

}  // namespace lvx
