#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, for tests that need a real peer.
// Register handlers on server() before start(); the destructor stops it.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace lvx::testing {

// What the server saw of one request, for assertions after the call.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent, still percent-encoded
  std::string path;    // decoded path
  httplib::Headers headers;
  std::string body;
};

class FakeServer {
 public:
  // Plain HTTP.
  FakeServer();
  // HTTPS with the given certificate chain and private key (PEM files).
  FakeServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  Status start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  std::string base_url() const;

  std::vector<SeenRequest> requests() const;

  // For handlers that must not answer (time-out tests): blocks until the server stops
  // or `limit` has passed, so a stalled handler never holds up the test's end.
  void stall(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void record(const httplib::Request& request);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<SeenRequest> requests_;
};

}  // namespace lvx::testing
