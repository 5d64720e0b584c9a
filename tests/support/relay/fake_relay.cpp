/*
 * Runs a relay server on one io_context thread. accept_next takes a socket, a TLS handshake
 * follows if configured, and HttpSession reads requests. Plain requests are recorded and answered
 * from a table; an upgrade with the right path and key moves the stream into a WsSession, which
 * records texts and sends queued frames. Test threads change the script and read the records under
 * Impl's mutex, while sends, closes and drops are posted to the relay's thread and reach only the
 * newest session. Pending operations keep their session alive through a shared_ptr in the handler.
 */
#include "tests/support/relay/fake_relay.h"

#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lvx::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Names compare without case, as HTTP field names do. The first match wins, and an absent header
// gives an empty string.
std::string RelayHttpRequest::header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  };
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

namespace {

// One queued action. Only close reads code, where 0 means a close frame without a code, and only
// pieces reads pause.
struct Outgoing {
  enum class Kind { text, binary, ping, close, drop, pieces } kind;
  std::string payload;
  std::uint16_t code = 0;
  std::chrono::milliseconds pause{0};
};

// Hides the stream type, so Impl can point at a plain or a TLS session alike.
class WsSessionBase {
 public:
  virtual ~WsSessionBase() = default;
  virtual void enqueue(Outgoing out) = 0;
};

}  // namespace

// options, tls and port are settled before the thread starts and read without the lock afterwards.
// The sockets in acceptor and stalled are declared after ioc, so they are destroyed before the
// io_context they belong to.
struct FakeRelay::Impl {
  RelayOptions options;
  net::io_context ioc;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  std::string key;
  bool pongs = true;
  bool stalling = false;
  std::vector<std::string> greeting;
  std::map<std::string, std::uint16_t> close_triggers;
  std::function<void()> upgrade_hook;
  std::map<std::string, RelayHttpAnswer> answers;
  int upgrade_count = 0;
  std::vector<RelayConnection> records;
  std::vector<RelayHttpRequest> requests;
  // Only touched on the relay's thread.
  std::weak_ptr<WsSessionBase> newest;
  // Keeps accepted sockets open and unread, so their peers see a connection that never answers.
  std::vector<std::shared_ptr<void>> stalled;

  void accept_next();
  template <class Stream>
  void serve_http(std::shared_ptr<Stream> stream);

  // Moves the action to the relay's thread, where newest and the session's queue are used without
  // a lock. If no session is alive by then, the action is discarded.
  void post(Outgoing out) {
    net::post(ioc, [this, out = std::move(out)]() mutable {
      if (auto session = newest.lock()) session->enqueue(std::move(out));
    });
  }
};

namespace {

using Impl = FakeRelay::Impl;

// One upgraded link. Its queue together with writing_ keeps a single write in flight, as Beast
// requires. index_ is its place in Impl::records; that vector only grows, so the index stays valid
// where a pointer would not survive a reallocation.
template <class Next>
class WsSession final : public WsSessionBase, public std::enable_shared_from_this<WsSession<Next>> {
 public:
  WsSession(Impl& relay, Next&& next, std::size_t index) : relay_(relay), ws_(std::move(next)), index_(index) {}

  void start(http::request<http::string_body> request) {
    // Messages up to 64 MiB are taken; a larger one fails the read and so ends the link.
    ws_.read_message_max(64u * 1024 * 1024);
    ws_.control_callback([](websocket::frame_type, beast::string_view) {});
    auto self = this->shared_from_this();
    // Actions may come before the upgrade's answer is out; they wait in the queue.
    relay_.newest = self;
    ws_.async_accept(request, [self](beast::error_code ec) {
      if (ec) return self->finish(ec);
      std::vector<std::string> greeting;
      {
        std::lock_guard lock(self->relay_.mutex);
        greeting = self->relay_.greeting;
      }
      // Pushed to the front in reverse, so the greeting leaves in its own order and ahead of
      // waiting actions: greeting A, B with C already queued sends A, B, C.
      for (auto it = greeting.rbegin(); it != greeting.rend(); ++it) {
        self->queue_.push_front({Outgoing::Kind::text, std::move(*it)});
      }
      // From here on enqueue may start a write itself; before, it only queued, since no frame may
      // precede the upgrade's answer.
      self->open_ = true;
      self->write_next();
      self->read();
    });
  }

  // Starts a write only when none is running; otherwise the running write's handler finds the
  // entry. After the link has ended, entries are discarded.
  void enqueue(Outgoing out) override {
    if (done_) return;
    queue_.push_back(std::move(out));
    if (open_ && !writing_) write_next();
  }

 private:
  // Reads one message and then calls itself again, until an error or the peer's close frame leads
  // to finish(). It has to keep running even if no text is expected, because Beast handles
  // incoming control frames inside a read. Binary messages are consumed without a record.
  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(ec);
      if (self->ws_.got_text()) {
        std::string text = beast::buffers_to_string(self->buffer_.data());
        bool pong = false;
        std::optional<std::uint16_t> close;
        {
          std::lock_guard lock(self->relay_.mutex);
          self->relay_.records[self->index_].texts.push_back(text);
          pong = self->relay_.pongs && text == "ping";
          if (auto it = self->relay_.close_triggers.find(text); it != self->relay_.close_triggers.end()) close = it->second;
        }
        // For a "ping" that is also a close trigger, the pong is queued first and so goes out
        // before the close.
        if (pong) self->enqueue({Outgoing::Kind::text, "pong"});
        if (close) self->enqueue({Outgoing::Kind::close, {}, *close});
      }
      // The buffer appends, so without this the next message would begin with the old one.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // Starts the operation for the front entry; its handler calls this again until the queue is
  // empty, which clears writing_. Pings and closes pass through the same queue, so they keep their
  // order among the texts. A failed write only clears the flag: the end of the link is recorded by
  // the read's error.
  void write_next() {
    if (queue_.empty() || done_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    auto self = this->shared_from_this();
    auto after = [self](beast::error_code ec, std::size_t = 0) {
      if (ec) {
        self->writing_ = false;
        return;
      }
      self->write_next();
    };
    switch (out.kind) {
      case Outgoing::Kind::text:
      case Outgoing::Kind::binary: {
        // net::buffer only points at the bytes, so the handler owns the string until the write is
        // done.
        auto payload = std::make_shared<std::string>(std::move(out.payload));
        ws_.text(out.kind == Outgoing::Kind::text);
        ws_.async_write(net::buffer(*payload), [after, payload](beast::error_code ec, std::size_t n) { after(ec, n); });
        break;
      }
      case Outgoing::Kind::ping:
        ws_.async_ping({}, [after](beast::error_code ec) { after(ec); });
        break;
      case Outgoing::Kind::close: {
        websocket::close_reason reason;
        if (out.code != 0) reason.code = out.code;
        ws_.async_close(reason, [after](beast::error_code ec) { after(ec); });
        break;
      }
      case Outgoing::Kind::pieces: {
        // A server frame is unmasked: FIN and text opcode, the length, the payload.
        auto frame = std::make_shared<std::string>();
        frame->push_back(static_cast<char>(0x81));
        const std::size_t n = out.payload.size();
        // Lengths below 126 fit in one byte; 126 announces two more, high byte first. A text of
        // 300 bytes gives 126, 1, 44.
        if (n < 126) {
          frame->push_back(static_cast<char>(n));
        } else {
          frame->push_back(static_cast<char>(126));
          frame->push_back(static_cast<char>((n >> 8) & 0xff));
          frame->push_back(static_cast<char>(n & 0xff));
        }
        *frame += out.payload;
        // Half of the whole frame, header included: 8 bytes of text make a frame of 10, sent as 5
        // and 5, so the first part stops inside the payload.
        const std::size_t half = frame->size() / 2;
        auto timer = std::make_shared<net::steady_timer>(relay_.ioc);
        // Written below the websocket layer, which offers no way to pause inside a frame. writing_
        // stays true through the pause, so no queued entry can land between the two halves.
        auto& socket = beast::get_lowest_layer(ws_);
        net::async_write(socket, net::buffer(frame->data(), half),
                         [self, frame, timer, half, pause = out.pause, after](beast::error_code ec, std::size_t) {
                           if (ec) return after(ec);
                           timer->expires_after(pause);
                           // The handler holds the timer too, since destroying it would cancel the
                           // wait.
                           timer->async_wait([self, frame, timer, half, after](beast::error_code) {
                             net::async_write(beast::get_lowest_layer(self->ws_),
                                              net::buffer(frame->data() + half, frame->size() - half),
                                              [frame, after](beast::error_code e, std::size_t) { after(e); });
                           });
                         });
        break;
      }
      // Ends the connection with no close frame. The pending read then fails, and finish() records
      // the end with close_frame left unset.
      case Outgoing::Kind::drop: {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
        writing_ = false;
        break;
      }
    }
  }

  // Only the first call counts. The record gets the time and the error's text; close_code is
  // filled only when the peer's close frame carried a code.
  void finish(beast::error_code ec) {
    if (done_) return;
    done_ = true;
    std::lock_guard lock(relay_.mutex);
    RelayConnection& record = relay_.records[index_];
    record.ended = true;
    record.ended_at = std::chrono::steady_clock::now();
    record.end_error = ec.message();
    if (ec == websocket::error::closed) {
      record.close_frame = true;
      if (ws_.reason().code != websocket::close_code::none) record.close_code = ws_.reason().code;
    }
  }

  Impl& relay_;
  websocket::stream<Next> ws_;
  std::size_t index_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  bool open_ = false;
  bool writing_ = false;
  bool done_ = false;
};

// One connection while it speaks plain HTTP. An upgrade moves the stream away, so handle() must
// return then without touching it again.
template <class Stream>
struct HttpSession : std::enable_shared_from_this<HttpSession<Stream>> {
  HttpSession(Impl& r, Stream&& s) : relay(r), stream(std::move(s)) {}

  void read() {
    // On a kept-alive connection this still holds the previous request. The buffer is left alone,
    // as it may already hold the start of the next one.
    request = {};
    auto self = this->shared_from_this();
    http::async_read(stream, buffer, request, [self](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->handle();
    });
  }

  void handle() {
    const std::string host_path = "/api/room/" + relay.options.room + "/host";
    if (websocket::is_upgrade(request)) {
      std::function<void()> hook;
      std::string key;
      {
        std::lock_guard lock(relay.mutex);
        ++relay.upgrade_count;
        hook = relay.upgrade_hook;
        key = relay.key;
      }
      // Called unlocked, so the hook may use the relay's setters. The key was copied before it, so
      // a set_key() in the hook counts from the next upgrade. The hook runs on the relay's thread
      // and holds up every connection until it returns.
      if (hook) hook();
      const bool right_path = request.target() == host_path;
      const bool right_key = request[http::field::authorization] == "Bearer " + key;
      if (right_path && right_key) {
        std::size_t index = 0;
        {
          std::lock_guard lock(relay.mutex);
          index = relay.records.size();
          RelayConnection record;
          record.opened_at = std::chrono::steady_clock::now();
          // The record exists before the session starts, so its index is valid in each handler.
          // connections() therefore counts a link slightly before the peer has its upgrade answer.
          relay.records.push_back(std::move(record));
        }
        auto session = std::make_shared<WsSession<Stream>>(relay, std::move(stream), index);
        session->start(std::move(request));
        return;
      }
      // A wrong path gives 404 whatever the key; a right path with a wrong key gives 403. The
      // connection is not kept.
      respond(right_path ? http::status::forbidden : http::status::not_found, "no", "text/plain", false, false);
      return;
    }

    RelayHttpRequest seen;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    for (const auto& field : request) seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    seen.body = request.body();
    RelayHttpAnswer answer{404, "", "text/plain", false};
    {
      std::lock_guard lock(relay.mutex);
      relay.requests.push_back(seen);
      // The lookup needs the exact method, one space and the target with any query, as in "GET
      // /items?page=2"; otherwise the 404 above stands.
      if (auto it = relay.answers.find(seen.method + " " + seen.target); it != relay.answers.end()) answer = it->second;
    }
    respond(static_cast<http::status>(answer.status), answer.body, answer.content_type, answer.chunked,
            request.keep_alive());
  }

  void respond(http::status status, std::string body, const std::string& type, bool chunked, bool keep_alive) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::content_type, type);
    response->body() = std::move(body);
    response->keep_alive(keep_alive);
    // A chunked answer carries no Content-Length, while prepare_payload() sets one from the body.
    if (chunked) {
      response->chunked(true);
    } else {
      response->prepare_payload();
    }
    auto self = this->shared_from_this();
    http::async_write(stream, *response, [self, response, keep_alive](beast::error_code ec, std::size_t) {
      if (!ec && keep_alive) return self->read();
      beast::error_code ignored;
      // Closes only the sending side, so the peer can read the whole answer and then sees the end
      // of the stream.
      beast::get_lowest_layer(self->stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  Impl& relay;
  Stream stream;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
};

}  // namespace

// Takes one connection, starts its chain of handlers and calls itself for the next. An error ends
// the loop, which is how closing the acceptor stops it.
void FakeRelay::Impl::accept_next() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    // Like the program's own, so tests can see what a child process inherits from it.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    bool stall_now = false;
    {
      std::lock_guard lock(mutex);
      stall_now = stalling;
    }
    // Decided once per connection: turning the stall off later does not wake sockets already held.
    if (stall_now) {
      stalled.push_back(std::make_shared<tcp::socket>(std::move(socket)));
    } else if (tls) {
      auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
      stream->async_handshake(ssl::stream_base::server, [this, stream](beast::error_code e) {
        if (e) return;
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(*stream))->read();
      });
    } else {
      std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)))->read();
    }
    accept_next();
  });
}

// Binds to port 0, so the system picks a free port, which is read back for the URLs. The socket
// listens before the constructor returns, so a client may connect at once. A bad address or
// certificate file throws before the thread exists.
FakeRelay::FakeRelay(RelayOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->key = impl_->options.key;
  if (impl_->options.tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.tls->cert_file.string());
    impl_->tls->use_private_key_file(impl_->options.tls->key_file.string(), ssl::context::pem);
  }
  const tcp::endpoint endpoint(net::ip::make_address(impl_->options.host), 0);
  impl_->acceptor.open(endpoint.protocol());
  ::fcntl(impl_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Must come before the thread: run() returns at once when the io_context has no work.
  impl_->accept_next();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

// stop() abandons pending operations, so open links get no close frame. The join has to finish
// before impl_ is destroyed, because running handlers use it.
FakeRelay::~FakeRelay() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t FakeRelay::port() const { return impl_->port; }

namespace {
std::string authority(const RelayOptions& options, std::uint16_t port) {
  // A colon in the host marks an IPv6 address, which needs brackets in a URL: "::1" with port 8080
  // gives "[::1]:8080".
  const bool v6 = options.host.find(':') != std::string::npos;
  return (v6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port);
}
}  // namespace

std::string FakeRelay::base_url() const {
  return (impl_->options.tls ? "https://" : "http://") + authority(impl_->options, impl_->port);
}

std::string FakeRelay::link_url() const {
  return (impl_->options.tls ? "wss://" : "ws://") + authority(impl_->options, impl_->port) + "/api/room/" +
         impl_->options.room + "/host";
}

// Counts for later upgrades; links already open stay open.
void FakeRelay::set_key(std::string key) {
  std::lock_guard lock(impl_->mutex);
  impl_->key = std::move(key);
}

void FakeRelay::answer_pings(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->pongs = on;
}

void FakeRelay::stall(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->stalling = on;
}

// Read when an upgrade completes, so open links do not get the new greeting.
void FakeRelay::set_greeting(std::vector<std::string> texts) {
  std::lock_guard lock(impl_->mutex);
  impl_->greeting = std::move(texts);
}

// The whole received text must match. A second call with the same text replaces its code.
void FakeRelay::close_on(std::string text, std::uint16_t code) {
  std::lock_guard lock(impl_->mutex);
  impl_->close_triggers[std::move(text)] = code;
}

void FakeRelay::on_upgrade(std::function<void()> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->upgrade_hook = std::move(hook);
}

void FakeRelay::answer(const std::string& method_and_target, RelayHttpAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[method_and_target] = std::move(answer);
}

// Returns once the acceptor is closed; links already open go on. Must not be called on the relay's
// thread, for example from the upgrade hook, as it waits for a handler that only this thread can
// run.
void FakeRelay::stop_listening() {
  std::mutex done_mutex;
  bool done = false;
  std::condition_variable cv;
  net::post(impl_->ioc, [&] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    // Held through notify_all: the flag and the condition variable live on the caller's stack, and
    // the caller cannot return before this lock is released.
    std::lock_guard lock(done_mutex);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(done_mutex);
  cv.wait(lock, [&] { return done; });
}

void FakeRelay::send_text(std::string text) { impl_->post({Outgoing::Kind::text, std::move(text)}); }
void FakeRelay::send_binary(std::string bytes) { impl_->post({Outgoing::Kind::binary, std::move(bytes)}); }
void FakeRelay::send_ping() { impl_->post({Outgoing::Kind::ping, {}}); }
void FakeRelay::close(std::uint16_t code) { impl_->post({Outgoing::Kind::close, {}, code}); }
void FakeRelay::send_text_in_pieces(std::string text, std::chrono::milliseconds pause) {
  Outgoing out{Outgoing::Kind::pieces, std::move(text)};
  out.pause = pause;
  impl_->post(std::move(out));
}
void FakeRelay::drop() { impl_->post({Outgoing::Kind::drop, {}}); }

int FakeRelay::upgrade_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrade_count;
}

int FakeRelay::connections() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->records.size());
}

std::vector<RelayConnection> FakeRelay::connection_records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// Grouped by link in the order they were opened, so texts from two links are not in order of
// arrival.
std::vector<std::string> FakeRelay::all_texts() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& record : impl_->records) out.insert(out.end(), record.texts.begin(), record.texts.end());
  return out;
}

std::vector<RelayHttpRequest> FakeRelay::http_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// The condition runs on the caller's thread with no lock held, so it may use the relay's getters.
// It is tried before the deadline is checked, so even a limit of 0 tests it once.
bool FakeRelay::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lvx::testing
