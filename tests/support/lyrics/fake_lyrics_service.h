#pragma once
// A fake lyrics web service on 127.0.0.1: the search and get calls under "/api", answered
// from a script; every request is recorded as sent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/fake_server.h"

namespace lvx::testing {

struct LyricsReply {
  int status = 200;
  std::string body;
  // Answers nothing until the server stops (for time-outs).
  bool stall = false;
  // Waits this long before answering (for racing callers).
  std::chrono::milliseconds delay{0};
};

class FakeLyricsService {
 public:
  using Handler = std::function<LyricsReply(const httplib::Request&)>;

  // Searches find nothing and gets answer 404 until told otherwise.
  FakeLyricsService();
  Status start();

  // "http://127.0.0.1:PORT/api".
  std::string api_url() const { return server_.base_url() + "/api"; }

  void on_search(Handler handler);
  void on_get(Handler handler);
  void set_search(LyricsReply reply);
  void set_get(LyricsReply reply);

  // Recorded before the answer goes out, so a caller that has its answer sees its request.
  std::vector<SeenRequest> requests() const;
  // How many requests reached this path ("/api/search", "/api/get").
  std::size_t count(std::string_view path) const;

 private:
  void answer(const Handler& handler, const httplib::Request& request, httplib::Response& response);

  FakeServer server_;
  mutable std::mutex mutex_;
  Handler search_;
  Handler get_;
  std::vector<SeenRequest> seen_;
};

}  // namespace lvx::testing
