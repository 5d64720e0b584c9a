#pragma once
// A small blocking WebSocket client (ws and wss) for the room link. The library behind it
// lives in websocket.cpp alone, which keeps its long compile to one file.
//
// Thread: a connection is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"

namespace lvx {

struct WsAddress {
  bool secure = false;       // wss
  std::string host;          // as written, without the brackets of an IPv6 literal
  std::uint16_t port = 0;    // the address's own, else 443 for wss and 80 for ws
  bool port_given = false;
  std::string target = "/";  // path and query

  // The Host header: the host (bracketed when IPv6) and the port when one was given.
  std::string host_header() const;
};

// Reads a ws:// or wss:// address. Fails on other schemes, a bad port or a fragment; an
// address without a host fails with "the address has no host".
Result<WsAddress> parse_ws_url(std::string_view url);

struct WsSettings {
  Millis connect_timeout{10'000};    // per resolved address
  Millis handshake_timeout{10'000};  // TLS and the upgrade
  Millis write_timeout{10'000};      // each send once the connection is up
  std::size_t max_message = 262'144;  // also bounds a single frame
  std::size_t read_buffer = 131'072;
  std::size_t write_buffer = 131'072;
  // Trust only these certificates instead of the system's.
  std::optional<std::filesystem::path> ca_file;
};

// Why an opening failed, carried as the payload of its error.
struct WsOpenFailure {
  enum class Kind { resolve, nobody_answers, timed_out, upgrade_refused, tls, other };
  Kind kind = Kind::other;
  unsigned status = 0;  // the HTTP status of a refused upgrade
};

struct WsRead {
  enum class Kind {
    nothing,  // the wait passed without a message
    text,     // a text message, in `text`
    other,    // a binary message, or a Ping or Pong frame
    closed,   // the room closed the connection; `close_code` when its Close frame had one
    failed,   // a protocol or I/O failure, in `error`
  };
  Kind kind = Kind::nothing;
  std::string text;
  std::optional<std::uint16_t> close_code;
  std::optional<Error> error;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // Resolves the host, connects to the first address that answers, and performs the
  // upgrade (after TLS for wss, with the certificate checked for the host) with
  // "Authorization" set to `authorization`. Errors never contain that value.
  static Result<std::unique_ptr<WsConnection>> open(const WsAddress& address, std::string_view authorization,
                                                    const WsSettings& settings);

  virtual Status send_text(std::string_view text) = 0;
  // Waits at most `wait` for one message. A message that arrives in pieces is kept
  // whole across calls: an unfinished read stays pending for the next call.
  virtual WsRead read(Millis wait) = 0;
  // Sends a Close frame without a status code, waits briefly for the room's answer.
  virtual void close_without_code() = 0;
};

}  // namespace lvx
