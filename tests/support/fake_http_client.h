#pragma once
// An HttpClient that answers from a function and keeps every request it was given, for
// tests that need no real server.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "common/http.h"

namespace lvx::testing {

class FakeHttpClient final : public HttpClient {
 public:
  using Handler = std::function<Result<HttpResponse>(const HttpRequest&)>;

  // Without a handler every request is answered 404 with an empty body.
  explicit FakeHttpClient(Handler handler = {}) : handler_(std::move(handler)) {}

  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(request);
      handler = handler_;
    }
    if (!handler) return HttpResponse{.status = 404};
    return handler(request);
  }

  std::vector<HttpRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<HttpRequest> sent_;
};

}  // namespace lvx::testing
