/*
 * Runs a real HTTP or HTTPS server on a loopback port, with its listening loop on a thread of its
 * own. Requests are recorded under the mutex that also guards the stopping flag, and stop wakes
 * stalled handlers before it joins the thread.
 */
#include "tests/support/fake_server.h"

namespace lvx::testing {

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {}

FakeServer::FakeServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), tls_(true) {}

FakeServer::~FakeServer() { stop(); }

Status FakeServer::start() {
  if (!server_->is_valid()) return Error("the test server could not be set up");
  // Recorded just before the answer is written: the logger runs only after it has gone
  // out, so a client could see the answer before its request is in the list.
  server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) { record(request); });
  // Binding before the thread starts means the port is known, and a failure reported, on the
  // caller's thread.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return Error("the test server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls for roughly two seconds at most, in steps of a millisecond.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) return Error("the test server did not start");
  return {};
}

void FakeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a stall between its test and its sleep cannot miss the wake-up.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // Makes a second stop, such as the destructor's, do nothing more.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::stall(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

void FakeServer::record(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(SeenRequest{request.method, request.target, request.path, request.headers, request.body});
}

}  // namespace lvx::testing
