/*
 * Reads and steers media players over the session D-Bus. The manager asks the bus for its names,
 * keeps those with the MPRIS prefix and makes a session for each; a session turns property reads
 * and commands into blocking calls with a timeout. Manager and sessions share one private
 * connection, which stays open until the last of them is gone. A session reads the player's state
 * once, so seeing a later state takes a new session. Times are microseconds on the bus and ticks
 * of a tenth of a microsecond outside it.
 */
#include "platform/linux/mpris_media_session.h"

#include <gio/gio.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace lvx {
namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// Takes over the GError and frees it, so the caller must not touch it afterwards; a null one gives
// a general text.
Error gerror(GError* error, std::string_view context) {
  Error out(error != nullptr && error->message != nullptr ? error->message : "unknown D-Bus failure");
  if (error != nullptr) g_error_free(error);
  return std::move(out).with_context(context);
}

struct VariantDeleter {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A private connection: closed with the last owner, and never one that exits the process.
class Bus {
 public:
  // Takes over the caller's reference to the connection; the destructor closes it and gives that
  // reference back, and copying is off so that this happens once.
  explicit Bus(GDBusConnection* connection) : connection_(connection) {}
  ~Bus() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Result<Variant> call(const std::string& name, const char* path, const char* interface, const char* method,
                       GVariant* parameters, const GVariantType* reply, Millis timeout, std::string_view what) {
    GError* error = nullptr;
    // No-auto-start makes a call to a player that has quit fail instead of launching it again. A
    // reply of another type than asked for is an error as well, so callers can take the reply
    // apart without checking its outer shape.
    GVariant* result = g_dbus_connection_call_sync(
        connection_, name.c_str(), path, interface, method, parameters, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<gint>(timeout.count()), nullptr, &error);
    if (result == nullptr) return gerror(error, what);
    return Variant(result);
  }

 private:
  GDBusConnection* connection_;
};

// A microsecond is ten ticks, so three minutes, 180,000,000, become 1,800,000,000. Values that
// would overflow stop at the limits of the type, since signed overflow is undefined.
std::int64_t micros_to_ticks(std::int64_t us) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 10;
  if (us > kMax) return std::numeric_limits<std::int64_t>::max();
  if (us < -kMax) return std::numeric_limits<std::int64_t>::min();
  return us * 10;
}

// Players differ in the integer type they use for times.
std::optional<std::int64_t> as_int64(GVariant* v) {
  if (v == nullptr) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) {
    const guint64 u = g_variant_get_uint64(v);
    // An unsigned time above the signed range is held at the largest signed value; a plain cast
    // would make it negative.
    return u > static_cast<guint64>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                              : static_cast<std::int64_t>(u);
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  return std::nullopt;
}

// Gives a reference of its own, or null when the key or the dictionary itself is missing, so
// lookups can be chained without a check between them.
Variant lookup(GVariant* dict, const char* key) {
  return Variant(dict == nullptr ? nullptr : g_variant_lookup_value(dict, key, nullptr));
}

// Object paths are accepted beside strings because a track identifier may come as either; another
// type reads as empty.
std::string string_of(GVariant* dict, const char* key) {
  Variant v = lookup(dict, key);
  if (v && (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
    return g_variant_get_string(v.get(), nullptr);
  }
  return {};
}

bool bool_of(GVariant* dict, const char* key) {
  Variant v = lookup(dict, key);
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v.get());
}

// MPRIS gives the artists as a list; one text with them joined by ", " stands for them.
std::string artists_of(GVariant* metadata) {
  Variant v = lookup(metadata, "xesam:artist");
  if (!v) return {};
  // Some players may send one plain string in place of the list; it is taken as it is.
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return g_variant_get_string(v.get(), nullptr);
  std::string out;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    // The array is ours but the strings in it still belong to the variant, so g_free releases the
    // array alone and v has to live until the loop is done.
    const gchar** names = g_variant_get_strv(v.get(), &n);
    for (gsize i = 0; i < n; ++i) {
      if (!out.empty()) out += ", ";
      out += names[i];
    }
    g_free(names);
  }
  return out;
}

class MprisSession final : public MediaSession {
 public:
  MprisSession(std::shared_ptr<Bus> bus, std::string name, Clock& clock, Millis timeout)
      : bus_(std::move(bus)), name_(std::move(name)), clock_(clock), timeout_(timeout) {}

  Result<std::string> app_id() override {
    LVX_TRY_ASSIGN(Variant reply, get_all(kRoot));
    // The reply is a tuple with the property dictionary as its one member, hence child 0.
    Variant props(g_variant_get_child_value(reply.get(), 0));
    return string_of(props.get(), "Identity");
  }

  Result<MediaProperties> properties() override {
    LVX_TRY(load_player());
    Variant metadata = lookup(player_.get(), "Metadata");
    return MediaProperties{string_of(metadata.get(), "xesam:title"), artists_of(metadata.get()),
                           string_of(metadata.get(), "xesam:album")};
  }

  Result<MediaTimelineTicks> timeline() override {
    LVX_TRY(load_player());
    Variant metadata = lookup(player_.get(), "Metadata");
    Variant length = lookup(metadata.get(), "mpris:length");
    Variant position = lookup(player_.get(), "Position");
    // A missing length or position counts as 0. The stamp says when the position was read, so a
    // caller can work out how far a playing track has moved on since.
    return MediaTimelineTicks{micros_to_ticks(as_int64(length.get()).value_or(0)),
                              micros_to_ticks(as_int64(position.get()).value_or(0)), filetime_ticks(stamp_)};
  }

  Result<bool> playing() override {
    LVX_TRY(load_player());
    return string_of(player_.get(), "PlaybackStatus") == "Playing";
  }

  // True means that the player answered the call. False means that nothing was sent, because the
  // player does not allow the command or names no usable track; a failed call is an error.
  Result<bool> send(MediaCommand command, std::int64_t position) override {
    LVX_TRY(load_player());
    const char* method = nullptr;
    const char* allowed = nullptr;
    GVariant* parameters = nullptr;
    switch (command) {
      case MediaCommand::Play:
        method = "Play";
        allowed = "CanPlay";
        break;
      case MediaCommand::Pause:
        method = "Pause";
        allowed = "CanPause";
        break;
      case MediaCommand::SkipNext:
        method = "Next";
        allowed = "CanGoNext";
        break;
      case MediaCommand::ChangePosition: {
        method = "SetPosition";
        allowed = "CanSeek";
        // The player ignores a position for another track than its current one.
        Variant metadata = lookup(player_.get(), "Metadata");
        const std::string track = string_of(metadata.get(), "mpris:trackid");
        // g_variant_new requires a valid object path for "o", so the text is checked before it
        // gets there.
        if (track.empty() || !g_variant_is_object_path(track.c_str())) return false;
        // Ticks go back to microseconds, dropping the remainder: 1,234,567 becomes 123,456.
        parameters = g_variant_new("(ox)", track.c_str(), static_cast<gint64>(position / 10));
        break;
      }
    }
    if (!bool_of(player_.get(), allowed)) {
      // A new variant starts with a floating reference that the call would have taken over. As no
      // call is made, it is sunk and released here.
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return false;
    }
    LVX_TRY(bus_->call(name_, kPath, kPlayer, method, parameters, nullptr, timeout_, "the player did not take the request"));
    return true;
  }

 private:
  Result<Variant> get_all(const char* interface) {
    return bus_->call(name_, kPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
                      G_VARIANT_TYPE("(a{sv})"), timeout_, "could not read the player " + name_);
  }

  // One reading of the player's properties serves the whole life of this object.
  Status load_player() {
    if (player_) return {};
    LVX_TRY_ASSIGN(Variant reply, get_all(kPlayer));
    // Stamped right after the reply arrives, as close to the player's reading as this side can
    // get.
    stamp_ = clock_.wall_now();
    player_ = Variant(g_variant_get_child_value(reply.get(), 0));
    return {};
  }

  std::shared_ptr<Bus> bus_;
  std::string name_;
  Clock& clock_;
  Millis timeout_;
  Variant player_;
  WallTime stamp_{};
};

// The bus name is the player's own: its name, or an instance of it ("name.instance42").
bool owned_by(std::string_view bus_name, std::string_view player) {
  if (player.empty() || !bus_name.starts_with(kPrefix)) return false;
  const std::string_view rest = bus_name.substr(std::string_view(kPrefix).size());
  // With the player "vlc", "vlc" and "vlc.instance42" match but "vlcx" does not, as the character
  // after the name must be a dot.
  return rest == player || (rest.starts_with(player) && rest.size() > player.size() && rest[player.size()] == '.');
}

class MprisManager final : public MediaSessionManager {
 public:
  MprisManager(std::shared_ptr<Bus> bus, Clock& clock, Millis timeout, std::string own_player)
      : bus_(std::move(bus)), clock_(clock), timeout_(timeout), own_player_(std::move(own_player)) {}

  // The program's own player comes first when it is running, and the others keep the order the bus
  // gave. With an empty own_player_ nothing is moved.
  Result<std::vector<std::unique_ptr<MediaSession>>> sessions() override {
    LVX_TRY_ASSIGN(Variant reply, bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "ListNames", nullptr, G_VARIANT_TYPE("(as)"), timeout_,
                                             "could not list the media players"));
    Variant names(g_variant_get_child_value(reply.get(), 0));
    gsize n = 0;
    const gchar** list = g_variant_get_strv(names.get(), &n);
    std::vector<std::string> players;
    for (gsize i = 0; i < n; ++i) {
      if (g_str_has_prefix(list[i], kPrefix)) players.emplace_back(list[i]);
    }
    g_free(list);
    // The bus lists names in an order of its own that changes as names come and go.
    std::stable_partition(players.begin(), players.end(),
                          [&](const std::string& name) { return owned_by(name, own_player_); });
    std::vector<std::unique_ptr<MediaSession>> out;
    // Each session shares the connection and may outlive the manager; the clock is held by
    // reference and must outlive both.
    for (std::string& name : players) out.push_back(std::make_unique<MprisSession>(bus_, std::move(name), clock_, timeout_));
    return out;
  }

 private:
  std::shared_ptr<Bus> bus_;
  Clock& clock_;
  Millis timeout_;
  std::string own_player_;
};

}  // namespace

MprisMediaSessions::MprisMediaSessions(Clock& clock, Millis call_timeout, std::string own_player)
    : clock_(clock), call_timeout_(call_timeout), own_player_(std::move(own_player)) {}

Status MprisMediaSessions::start_thread() { return {}; }

// Opens a new connection on each call, to the address of the session bus, and not GIO's shared
// one, since Bus closes its connection at the end.
Result<std::unique_ptr<MediaSessionManager>> MprisMediaSessions::manager() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return gerror(error, "no session bus");
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Freed before the check so that both outcomes release it.
  g_free(address);
  if (connection == nullptr) return gerror(error, "could not connect to the session bus");
  return std::unique_ptr<MediaSessionManager>(
      std::make_unique<MprisManager>(std::make_shared<Bus>(connection), clock_, call_timeout_, own_player_));
}

}  // namespace lvx
