#pragma once
// A fake guest relay for tests, on 127.0.0.1 or ::1 and a free port: the room's host
// WebSocket endpoint with its bearer key check, and the room's HTTP calls. What it does
// can be changed at any time from the test's thread; what it saw is recorded.
//
// Threads: the relay serves on a thread of its own; every member may be called from any
// other thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace lvx::testing {

struct RelayTls {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

struct RelayOptions {
  std::string host = "127.0.0.1";  // or "::1"
  std::string room = "ROOM";
  std::string key = "good-key";    // the bearer key the host endpoint accepts
  std::optional<RelayTls> tls;     // wss and https
};

struct RelayHttpAnswer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool chunked = false;  // send the body in chunked transfer encoding
};

struct RelayHttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// One accepted host connection.
struct RelayConnection {
  std::vector<std::string> texts;   // text messages from the host, in order
  bool ended = false;
  bool close_frame = false;         // the host sent a Close frame
  std::optional<std::uint16_t> close_code;
  std::string end_error;            // how the read ended
  MonoTime opened_at;
  MonoTime ended_at;
};

class FakeRelay {
 public:
  explicit FakeRelay(RelayOptions options = {});
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" (https with TLS; the host bracketed for ::1).
  std::string base_url() const;
  // "ws://HOST:PORT/api/room/ROOM/host" (wss with TLS).
  std::string link_url() const;

  // ---- behaviour ----
  void set_key(std::string key);
  // Answer each text "ping" with "pong" (on by default).
  void answer_pings(bool on);
  // Accept connections but never read or answer them.
  void stall(bool on);
  // Texts sent right after every successful upgrade.
  void set_greeting(std::vector<std::string> texts);
  // When the host sends exactly `text`, close with `code` (0: a Close frame without one).
  void close_on(std::string text, std::uint16_t code);
  // Called on the relay's thread for every upgrade request, before it is answered.
  void on_upgrade(std::function<void()> hook);
  // The answer to "METHOD TARGET", e.g. "GET /api/room/ROOM/photos"; others get 404.
  void answer(const std::string& method_and_target, RelayHttpAnswer answer);
  // Stop listening: new connections are refused. Open connections stay.
  void stop_listening();

  // ---- actions on the newest open host connection ----
  void send_text(std::string text);
  void send_binary(std::string bytes);
  void send_ping();
  void close(std::uint16_t code);  // 0: a Close frame without a status code
  void drop();                      // the TCP connection, without a Close frame
  // One text frame written in two pieces, `pause` apart, as a slow network would.
  void send_text_in_pieces(std::string text, std::chrono::milliseconds pause);

  // ---- what was seen ----
  int upgrade_requests() const;
  int connections() const;  // successful upgrades
  std::vector<RelayConnection> connection_records() const;
  std::vector<std::string> all_texts() const;  // every text from the host, all connections
  std::vector<RelayHttpRequest> http_requests() const;
  // Polls `condition` until it holds or `limit` passes; says whether it held.
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lvx::testing
