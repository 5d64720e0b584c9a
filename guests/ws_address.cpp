/*
 * Splits a WebSocket address into its parts and builds the Host header from them. parse_ws_url
 * takes the scheme first, then the authority up to the first slash or question mark, and from that
 * the host and port after dropping any user part. The first failing check returns its error.
 * Brackets around an IPv6 host are removed here and put back by host_header.
 */
#include <algorithm>
#include <cctype>
#include <charconv>

#include "guests/websocket.h"

namespace lvx {

std::string WsAddress::host_header() const {
  // In a parsed address a colon inside the host can only come from a bracketed literal, since an
  // unbracketed host is cut at its first colon.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port_given) out += ":" + std::to_string(port);
  return out;
}

Result<WsAddress> parse_ws_url(std::string_view url) {
  WsAddress out;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return Error("the address is not a WebSocket address");
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "wss") {
    out.secure = true;
  } else if (scheme != "ws") {
    return Error("the address is not a WebSocket address");
  }
  std::string_view rest = url.substr(colon + 3);
  // Checked before the split, so a '#' in the host, path or query is refused alike.
  if (rest.find('#') != std::string_view::npos) return Error("a WebSocket address has no fragment");

  const auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos) {
    out.target = std::string(rest.substr(end));
    if (out.target.front() == '?') out.target.insert(0, "/");
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("the address has a bad host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("the address has a bad host");
      port_text = after.substr(1);
    }
  } else {
    const auto port_colon = authority.find(':');
    out.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
  }
  if (out.host.empty()) return Error("the address has no host");
  if (out.host.find_first_of(" \t\r\n") != std::string::npos) return Error("the address has a bad host");

  // A colon with nothing after it, as in "relay.example:", counts as no port and takes the
  // default.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first non-digit: "8o" gives 8 with ptr short of the end, which is
    // why the end is compared too.
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value > 65535) {
      return Error("the address has a bad port");
    }
    out.port = static_cast<std::uint16_t>(value);
    out.port_given = true;
  } else {
    out.port = out.secure ? 443 : 80;
  }
  return out;
}

}  // namespace lvx
