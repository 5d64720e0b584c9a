#pragma once
// The one static description of the program that the window shell needs before anything
// else runs: who the program is, the control window, the pages' content policy, which
// commands each window's page may call, the updater's settings and the embedded pages.
// Built once by build_context from constants; nothing here is read from disk or from the
// user's settings. Immutable after it is built, so any thread may read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ui/asset_table.h"

namespace lvx::ui {

struct Identity {
  std::string identifier;    // data folder name, single-instance id
  std::string product_name;  // window title, credential-store service name
  std::string version;       // semantic version
  std::string package_name;
  std::string authors;
  std::string description;
};

struct LogicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One window the shell creates at start. Values the configuration leaves to the shell
// (developer tools, colour theme, user agent, data folder, proxy …) are not listed.
struct WindowSettings {
  std::string label;
  std::string page;  // asset path relative to the root, as in "index.html"
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_size;
  bool centered = false;  // the shell centres it itself once it is sized
  bool create_at_start = true;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool full_screen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool shell_handles_drag_drop = false;
  bool zoom_hotkeys = false;
  bool browser_accelerator_keys = true;
  bool browser_extensions = false;
  bool incognito = false;
  bool scripting_disabled = false;
};

struct PageHashes {
  std::string page;
  std::vector<std::string> hashes;
};

struct SecurityPolicy {
  std::string content_security_policy;
  // Hashes of scripts the shell injects itself; it may add them to script-src.
  std::vector<std::string> shell_script_hashes;
  // Inline scripts and styles per page: none, the pages carry none.
  std::vector<PageHashes> page_hashes;
};

struct DevelopmentBuild {
  std::string dev_url;        // pages from a development server instead of the table
  std::string frontend_dist;  // the pages' build output, relative to this folder
  std::vector<std::string> bundle_icons;
};

struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public-key file
  bool require_signed_version = true;
};

// Commands a window's page may call: our own commands plus the shell's two event
// commands. Each window gets only what its page uses, so the stage window, which shows
// guests' names and photos, cannot drive the party.
struct WindowGrant {
  std::string window;
  std::vector<std::string> commands;
};

struct PermissionGrant {
  std::vector<WindowGrant> windows;
  // Only pages the program serves itself may call anything.
  bool own_pages_only = true;

  bool allows(std::string_view window, std::string_view command) const;
};

struct ServedAsset {
  std::string key;  // the table entry that answered, as in "/index.html"
  std::string content_type;
  std::string bytes;
  std::optional<std::string> content_security_policy;  // set on HTML pages
};

struct AppContext {
  Identity identity;
  std::vector<WindowSettings> windows;  // created at start; the stage window is made on request
  SecurityPolicy security;
  DevelopmentBuild development;
  UpdaterSettings updater;
  PermissionGrant permissions;
  AssetTable assets;

  // Serves a request path of either window's page: "/" and "" give the control page,
  // "/stage" gives "stage.html", and a path the table does not hold falls back to the
  // control page. Fails only when that too is missing or an entry does not inflate.
  Result<ServedAsset> serve(std::string_view request_path) const;
};

// The program's own commands, as the pages call them.
const std::vector<std::string>& app_commands();
// The shell's event commands the pages may call.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";

inline constexpr std::string_view kControlWindow = "main";
inline constexpr std::string_view kStageWindow = "stage";

Result<AppContext> build_context(AssetTable assets);

// Exposed for tests.
std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view path);

}  // namespace lvx::ui
