/*
 * Builds the shell's fixed description of the program and answers page requests from it.
 * build_context fills an AppContext from constants, takes over the asset table, and returns an
 * error instead if the version, the development address or a window label is malformed. serve then
 * turns a request path into a table key, inflates the entry it finds and attaches a content type
 * and, for HTML, the content policy. PermissionGrant::allows looks commands up in the lists
 * build_context composed. Both are const and keep nothing between calls.
 */
#include "ui/app_context.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace lvx::ui {
namespace {

constexpr std::string_view kVersion = "0.4.0";
constexpr std::string_view kDevUrl = "http://localhost:1420";

// The pages reach the shell only through its script message handler, which is no
// network connection at all, so connect-src names nothing.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data:; connect-src 'none'; base-uri 'none'; form-action 'none'; "
    "object-src 'none'";

// The release key is a build setting (LVX_UPDATE_PUBKEY, beside the update service's address).
#ifndef LVX_UPDATE_PUBKEY
#error "the build gives LVX_UPDATE_PUBKEY"
#endif
constexpr std::string_view kUpdaterPubkey = LVX_UPDATE_PUBKEY;

// A name added here is granted to the control window and not to the stage window, which has its
// own list. The test expects exactly 48 names without repeats, so its counts change along with
// this list.
const std::vector<std::string> kAppCommands = {
    "view",          "lyrics",        "devices",          "update_look",
    "update_install", "spotify_page", "set_mode",         "set_muted",
    "set_mic",       "change_settings", "spotify_sign_in", "spotify_cancel_sign_in",
    "spotify_sign_out", "spotify_has_client_id", "search", "playlists",
    "playlist_songs", "sing_now",     "line_add",         "line_remove",
    "line_move",     "line_next",     "line_pass",        "line_wait",
    "line_battle",   "wheel_spin",    "wheel_away",       "hide_words",
    "show_words",    "open_doors",    "close_doors",      "set_house_rules",
    "wish_approve",  "wish_decline",  "guest_remove",     "photo",
    "photo_remove",  "photos_open",   "past_parties",     "recap_show",
    "recap_hide",    "tune",          "seek",             "play_jingle",
    "hush_board",    "set_playing",   "open_stage",       "toggle_full_screen",
};

// What the stage page calls: the snapshot, the current lyrics, guests' photos and its
// own full screen.
const std::vector<std::string> kStageCommands = {"view", "lyrics", "photo",
                                                 "toggle_full_screen"};

// Takes the list by value, so the additions land in a copy and app_commands() still returns just
// the program's own names: the control window's grant holds 48 + 2 = 50 entries.
std::vector<std::string> with_event_commands(std::vector<std::string> commands) {
  commands.emplace_back(kEventListen);
  commands.emplace_back(kEventUnlisten);
  return commands;
}

WindowSettings control_window() {
  WindowSettings w;
  w.label = std::string(kControlWindow);
  w.page = "index.html";
  w.title = "Lorvane Vudev";
  w.inner_size = {1160, 1066};
  w.min_inner_size = {520, 400};
  // Hidden until the shell has sized it for the saved interface scale.
  w.visible = false;
  return w;
}

// The whole text has to match, and a number may not start with a spare zero: "0.4.0" passes, "0.4"
// and "01.4.0" do not. The static pattern is compiled once, on the first call.
bool is_semver(std::string_view text) {
  static const std::regex pattern(
      R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool is_http_url(std::string_view text) {
  static const std::regex pattern(R"(https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/.*)?)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool is_window_label(std::string_view text) {
  static const std::regex pattern(R"([A-Za-z0-9_-]+)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The length test has to come first: with a tail longer than the text the subtraction would wrap
  // around and substr would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table records each file's inflated size, so the output buffer is allocated once at exactly
// that length.
Result<std::string> inflate(const Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  std::size_t size = plain.size();
  auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(plain.data()));
  // size goes in as the buffer's capacity and comes back as the bytes written. Data that would
  // overrun the buffer fails in the decoder; data that ends early decodes successfully, and only
  // the size comparison catches it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return Error("could not inflate " + std::string(asset.path));
  }
  return plain;
}

}  // namespace

const std::vector<std::string>& app_commands() { return kAppCommands; }

// The first entry for the window decides, so a second entry with the same label would be ignored,
// and a window without an entry gets nothing. own_pages_only is not consulted here.
bool PermissionGrant::allows(std::string_view window, std::string_view command) const {
  for (const auto& grant : windows) {
    if (grant.window != window) continue;
    return std::find(grant.commands.begin(), grant.commands.end(), command) !=
           grant.commands.end();
  }
  return false;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. In "%41" the last index is 0 + 2 = 2, below the size
    // 3, and the result is 4 * 16 + 1 = 65, 'A'. A broken escape falls through, so only its '%' is
    // copied and scanning goes on at the next character.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  // Matching is by exact, case-sensitive ending, so the order of rows does not matter: "a.json"
  // does not end in ".js", nor "a.woff2" in ".woff".
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
  };
  for (const auto& kind : kinds) {
    if (ends_with(path, kind.extension)) return std::string(kind.type);
  }
  return "application/octet-stream";
}

Result<ServedAsset> AppContext::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // Drops one slash, before decoding: "/stage/" becomes "/stage", while the slash in "/stage%2F"
  // appears only later and stays.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Tried in order, so an exact file wins over the guesses. "/help" looks for "/help",
  // "/help.html", "/help/index.html" and finally the control page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  const Asset* found = nullptr;
  for (const auto& key : candidates) {
    if ((found = assets.find(key))) break;
  }
  if (!found) return Error("there is no page at " + std::string(request_path));

  LVX_TRY_ASSIGN(std::string bytes, inflate(*found));
  ServedAsset served;
  served.key = std::string(found->path);
  // The type follows the entry found, not the request: a missing ".js" that falls back to the
  // control page is labelled as HTML and carries the policy.
  served.content_type = content_type_for(found->path);
  served.bytes = std::move(bytes);
  if (ends_with(found->path, ".html")) {
    served.content_security_policy = security.content_security_policy;
  }
  return served;
}

Result<AppContext> build_context(AssetTable assets) {
  AppContext context;
  context.identity = {
      .identifier = "app.lvx.vudev",
      .product_name = "Lorvane Vudev",
      .version = std::string(kVersion),
      .package_name = "lorvane-vudev",
      .authors = "",
      .description = "",
  };
  context.windows.push_back(control_window());
  context.security.content_security_policy = std::string(kContentSecurityPolicy);
  context.security.page_hashes = {{"/index.html", {}}, {"/stage.html", {}}};
  context.development = {
      .dev_url = std::string(kDevUrl),
      .frontend_dist = "../dist",
      .bundle_icons = {"icons/icon.ico"},
  };
  context.updater = {.pubkey = std::string(kUpdaterPubkey), .require_signed_version = true};
  context.permissions.windows = {
      {std::string(kControlWindow), with_event_commands(kAppCommands)},
      {std::string(kStageWindow), with_event_commands(kStageCommands)},
  };
  // The table is taken as it is. One without a control page, or with damaged entries, still
  // builds, and the error appears when serve is called.
  context.assets = std::move(assets);

  // These checks guard the constants above against a bad edit: the caller gets an error naming the
  // value, not a half-valid context.
  if (!is_semver(context.identity.version)) {
    return Error("the version " + context.identity.version + " is not a semantic version");
  }
  if (!is_http_url(context.development.dev_url)) {
    return Error("the development address " + context.development.dev_url + " is not a URL");
  }
  for (const auto& grant : context.permissions.windows) {
    if (!is_window_label(grant.window)) return Error("the window label " + grant.window + " is odd");
  }
  return context;
}

}  // namespace lvx::ui
