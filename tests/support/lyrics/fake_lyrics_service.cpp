/*
 * Answers two GET routes from handlers that a test can swap while the server runs. Each request
 * copies its route's current handler under the mutex, then goes through answer(), which records
 * it, runs the handler and applies the reply's stall or delay. Fixed replies take the same path,
 * wrapped in a lambda.
 */
#include "tests/support/lyrics/fake_lyrics_service.h"

#include <thread>

namespace lvx::testing {

FakeLyricsService::FakeLyricsService() {
  // Set before the routes exist, so a request finds a callable handler even when the test scripts
  // nothing.
  set_search(LyricsReply{200, "[]"});
  set_get(LyricsReply{404, R"({"message":"no such track"})"});
  server_.server().Get("/api/search", [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = search_;
    }
    answer(h, req, res);
  });
  server_.server().Get("/api/get", [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = get_;
    }
    answer(h, req, res);
  });
}

Status FakeLyricsService::start() { return server_.start(); }

void FakeLyricsService::on_search(Handler handler) {
  std::lock_guard lock(mutex_);
  search_ = std::move(handler);
}

void FakeLyricsService::on_get(Handler handler) {
  std::lock_guard lock(mutex_);
  get_ = std::move(handler);
}

void FakeLyricsService::set_search(LyricsReply reply) {
  on_search([reply](const httplib::Request&) { return reply; });
}

void FakeLyricsService::set_get(LyricsReply reply) {
  on_get([reply](const httplib::Request&) { return reply; });
}

std::vector<SeenRequest> FakeLyricsService::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t FakeLyricsService::count(std::string_view path) const {
  std::size_t n = 0;
  for (const auto& r : requests()) n += r.path == path ? 1 : 0;
  return n;
}

void FakeLyricsService::answer(const Handler& handler, const httplib::Request& request, httplib::Response& response) {
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(SeenRequest{request.method, request.target, request.path, request.headers, request.body});
  }
  // Runs without the lock, so a handler may call requests() or count() itself.
  LyricsReply reply = handler(request);
  // A stall wins over the reply's delay, status and body.
  if (reply.stall) {
    server_.stall();
    return;
  }
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  response.status = reply.status;
  response.set_content(reply.body, "application/json");
}

}  // namespace lvx::testing
