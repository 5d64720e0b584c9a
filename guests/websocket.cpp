// The only file that includes Boost.Beast: the WebSocket client over plain TCP or TLS.
//
// Every wait runs the connection's own I/O context with a deadline instead of a
// synchronous call with a socket time-out: one read stays pending across waits, so a
// message that arrives in pieces is never cut, and a time-out never leaves the stream
// half-read.

#include "guests/websocket.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace lvx {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Steady = std::chrono::steady_clock;

// The payload lets a caller tell the kinds of failure apart without reading the text. The status
// stays 0 unless the server answered the upgrade with one.
Error open_error(WsOpenFailure::Kind kind, std::string text, unsigned status = 0) {
  return Error(std::move(text)).with_payload(WsOpenFailure{kind, status});
}

Error code_error(const beast::error_code& ec) { return Error(ec.message()); }

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Runs `ioc` until `done()` holds or the deadline passes; says whether it holds.
bool run_until(net::io_context& ioc, const std::function<bool()>& done, Steady::time_point deadline) {
  while (!done()) {
    // A context that ran out of work stays stopped, and running it again would return at once
    // without this restart.
    if (ioc.stopped()) ioc.restart();
    // Runs one handler at most, so done() is looked at again after each. Zero means that the
    // deadline passed or that no work is left.
    if (ioc.run_one_until(deadline) == 0) {
      if (done()) return true;
      // A stopped context has nothing pending that could still make done() true, so waiting for
      // the deadline would be pointless.
      if (Steady::now() >= deadline || ioc.stopped()) return false;
    }
  }
  return true;
}

// Lets every handler still queued run, so none outlives the objects it points at.
void drain(net::io_context& ioc) {
  // The 200 milliseconds are an upper bound; the run ends sooner once no work is left.
  ioc.restart();
  ioc.run_for(std::chrono::milliseconds(200));
}

// One WebSocket link over the layer Next, a TCP stream or a TLS stream on top of one. It has no
// thread of its own: handlers run only while one of its methods, or connect code using ioc(), runs
// the context. Its flags have no lock, so calls must not overlap. Once broken_ is set it is never
// cleared, and later sends and reads fail at once.
template <class Next>
class Connection final : public WsConnection {
 public:
  // The extra arguments go to the layer below: none for plain TCP, the TLS context for a secure
  // link.
  template <class... Args>
  Connection(WsSettings settings, Args&&... args) : settings_(std::move(settings)), ws_(ioc_, std::forward<Args>(args)...) {}

  ~Connection() override {
    beast::error_code ignored;
    // Closing the socket cancels a read still pending. Its handler writes to members of this
    // object, so it is run by drain here, while they still exist.
    lowest().socket().close(ignored);
    drain(ioc_);
  }

  net::io_context& ioc() { return ioc_; }
  websocket::stream<Next>& ws() { return ws_; }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(ws_); }

  // The upgrade, after TCP (and TLS) are up; tls is done by the caller's hook.
  Status upgrade(const WsAddress& address, std::string_view authorization) {
    // Switches off the TCP stream's own timer, which connecting or the TLS handshake had set; from
    // here the WebSocket stream's time-outs apply.
    lowest().expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings_.handshake_timeout;
    // A silent link is not an error in itself: the stream neither gives up nor sends pings, and
    // each read is bounded by its own wait.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // The decorator is kept by the stream, so it needs a copy of its own and not a view of the
    // caller's text.
    std::string auth(authorization);
    ws_.set_option(websocket::stream_base::decorator(
        [auth](websocket::request_type& request) { request.set(http::field::authorization, auth); }));
    // A longer message makes the read fail, which ends the connection.
    ws_.read_message_max(settings_.max_message);
    ws_.write_buffer_bytes(settings_.write_buffer);
    // Each text goes out as a single frame.
    ws_.auto_fragment(false);

    websocket::response_type response;
    bool done = false;
    beast::error_code result;
    ws_.async_handshake(response, address.host_header(), address.target, [&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    // One second beyond the stream's own handshake time-out, so that normally fires first and
    // arrives as beast::error::timeout below. This deadline is the backstop.
    const auto deadline = Steady::now() + settings_.handshake_timeout + std::chrono::seconds(1);
    if (!run_until(ioc_, [&] { return done; }, deadline)) {
      beast::error_code ignored;
      lowest().socket().close(ignored);
      // The handler refers to response, done and result on this stack frame, so it has to run
      // before the return; the closed socket makes it finish soon.
      run_until(ioc_, [&] { return done; }, Steady::now() + std::chrono::seconds(1));
      return open_error(WsOpenFailure::Kind::timed_out, "the upgrade took too long");
    }
    if (result == beast::error::timeout) return open_error(WsOpenFailure::Kind::timed_out, "the upgrade took too long");
    if (result == websocket::error::upgrade_declined) {
      // The server's HTTP answer is in response, and its status goes on to the caller.
      const unsigned status = response.result_int();
      std::string text = "the room declined the upgrade with status " + std::to_string(status);
      return open_error(WsOpenFailure::Kind::upgrade_refused, std::move(text), status);
    }
    if (result) return open_error(WsOpenFailure::Kind::other, result.message()).with_context("the upgrade failed");

    // Pings and pongs are handled inside a pending read and would otherwise go unseen; the flag
    // lets read report them as a sign of life. A close frame is left out because the read itself
    // ends with it.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) heard_control_ = true;
    });
    buffer_.reserve(settings_.read_buffer);
    return {};
  }

  Status send_text(std::string_view text) override {
    if (broken_) return Error("the connection is broken");
    bool done = false;
    beast::error_code result;
    ws_.text(true);
    // The text is not copied, so it must stay valid until this method returns. A read left pending
    // by read() can progress in the same run; its result waits in read_done_ for the next read().
    ws_.async_write(net::buffer(text.data(), text.size()), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    if (!run_until(ioc_, [&] { return done; }, Steady::now() + settings_.write_timeout)) {
      // Part of the message may already be on the wire, so no further frame could follow it
      // properly.
      broken_ = true;
      beast::error_code ignored;
      lowest().socket().close(ignored);
      run_until(ioc_, [&] { return done; }, Steady::now() + std::chrono::seconds(1));
      return Error("sending took too long");
    }
    if (result) {
      broken_ = true;
      return code_error(result).with_context("could not send");
    }
    return {};
  }

  // Waits at most `wait` for one event. If neither a message nor a control frame comes, the result
  // is returned as constructed and the read stays pending for the next call.
  WsRead read(Millis wait) override {
    WsRead out;
    if (broken_) {
      out.kind = WsRead::Kind::failed;
      out.error = Error("the connection is broken");
      return out;
    }
    // The stream allows one read at a time, so a new one starts only after the last result was
    // taken. Until then buffer_ belongs to the pending read.
    if (!reading_) {
      reading_ = true;
      read_done_ = false;
      ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        read_result_ = ec;
        read_done_ = true;
      });
    }
    run_until(ioc_, [&] { return read_done_ || heard_control_; }, Steady::now() + wait);
    // A finished read goes ahead of a control frame heard in the same wait: the flag is cleared
    // and one result stands for both.
    if (read_done_) {
      reading_ = false;
      read_done_ = false;
      heard_control_ = false;
      if (!read_result_) {
        if (ws_.got_text()) {
          out.kind = WsRead::Kind::text;
          out.text = beast::buffers_to_string(buffer_.data());
        } else {
          out.kind = WsRead::Kind::other;
        }
        // The next read appends to the buffer, so without this the following message would begin
        // with this one's bytes.
        buffer_.consume(buffer_.size());
        return out;
      }
      if (read_result_ == websocket::error::closed) {
        out.kind = WsRead::Kind::closed;
        const auto code = static_cast<std::uint16_t>(ws_.reason().code);
        // A close frame may carry no code; close_code is then left unset.
        if (code != websocket::close_code::none) out.close_code = code;
        return out;
      }
      broken_ = true;
      out.kind = WsRead::Kind::failed;
      out.error = code_error(read_result_);
      return out;
    }
    // Returned before the wait is over, with the read still pending, so a message half received is
    // kept.
    if (heard_control_) {
      heard_control_ = false;
      out.kind = WsRead::Kind::other;
    }
    return out;
  }

  void close_without_code() override {
    if (broken_) return;
    bool done = false;
    // An empty reason sends a close frame without a code.
    ws_.async_close(websocket::close_reason{}, [&](beast::error_code) { done = true; });
    // Also waits for a pending read, which ends as the closing handshake completes. If the peer
    // does not answer within the write time-out, the socket is closed outright.
    if (!run_until(ioc_, [&] { return done && !reading_pending(); }, Steady::now() + settings_.write_timeout)) {
      beast::error_code ignored;
      lowest().socket().close(ignored);
    }
    run_until(ioc_, [&] { return done; }, Steady::now() + std::chrono::seconds(1));
    // Later sends and reads now fail, and a second close returns at once.
    broken_ = true;
  }

 private:
  bool reading_pending() const { return reading_ && !read_done_; }

  WsSettings settings_;
  // Declared ahead of ws_, which is built on it and must be destroyed first.
  net::io_context ioc_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool read_done_ = false;
  beast::error_code read_result_;
  bool heard_control_ = false;
  bool broken_ = false;
};

// Resolves and connects the lowest layer to the first address that answers in time.
Status connect_tcp(net::io_context& ioc, beast::tcp_stream& stream, const WsAddress& address, const WsSettings& settings) {
  // The lookup blocks and is not covered by connect_timeout. That limit applies to each address in
  // turn, so three silent addresses take about three times as long.
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  const auto endpoints = resolver.resolve(address.host, std::to_string(address.port), ec);
  if (ec) return open_error(WsOpenFailure::Kind::resolve, ec.message()).with_context("could not look up " + address.host);
  for (const auto& entry : endpoints) {
    // Asio opens its sockets without close-on-exec; made here, no program started at the
    // same moment (a web view's helper) takes the room's connection along.
    const auto protocol = entry.endpoint().protocol();
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) continue;
    stream.socket().assign(protocol, fd, ec);
    // The stream did not take the descriptor, so it must be closed by hand; after a successful
    // assign the stream closes it.
    if (ec) {
      ::close(fd);
      continue;
    }
    bool done = false;
    beast::error_code result;
    stream.expires_after(settings.connect_timeout);
    stream.async_connect(entry.endpoint(), [&](beast::error_code e) {
      result = e;
      done = true;
    });
    if (!run_until(ioc, [&] { return done; }, Steady::now() + settings.connect_timeout + std::chrono::seconds(1))) {
      // Closing makes the pending connect finish, and running its handler here keeps it from
      // writing to done and result after this round of the loop.
      stream.close();
      run_until(ioc, [&] { return done; }, Steady::now() + std::chrono::seconds(1));
      continue;
    }
    if (!result) {
      // The timer set for connecting would otherwise cut off later work on the stream.
      stream.expires_never();
      // Small messages go out at once instead of being gathered. A failure here is ignored, as the
      // link works without it.
      stream.socket().set_option(tcp::no_delay(true), ec);
      return {};
    }
    // The next round's assign needs a socket that is not open.
    stream.close();
  }
  return open_error(WsOpenFailure::Kind::nobody_answers, "nobody answers");
}

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;

Result<std::unique_ptr<WsConnection>> open_plain(const WsAddress& address, std::string_view authorization,
                                                 const WsSettings& settings) {
  auto connection = std::make_unique<PlainConnection>(settings);
  LVX_TRY(connect_tcp(connection->ioc(), connection->lowest(), address, settings));
  LVX_TRY(connection->upgrade(address, authorization));
  return std::unique_ptr<WsConnection>(std::move(connection));
}

Result<std::unique_ptr<WsConnection>> open_tls(const WsAddress& address, std::string_view authorization,
                                               const WsSettings& settings) {
  ssl::context context(ssl::context::tls_client);
  beast::error_code ec;
  context.set_verify_mode(ssl::verify_peer, ec);
  // A CA file takes the place of the system's roots; the two are not combined.
  if (settings.ca_file) {
    context.load_verify_file(settings.ca_file->string(), ec);
  } else {
    context.set_default_verify_paths(ec);
  }
  if (ec) return open_error(WsOpenFailure::Kind::tls, ec.message()).with_context("could not load the trusted certificates");

  // The context is copied by reference into the stream; it must live as long.
  struct Owned {
    // Declared first, so it is built before the connection that refers to it and destroyed after
    // it.
    ssl::context context;
    TlsConnection connection;
    Owned(ssl::context&& ctx, const WsSettings& s) : context(std::move(ctx)), connection(s, context) {}
  };
  auto owned = std::make_unique<Owned>(std::move(context), settings);
  TlsConnection& connection = owned->connection;
  LVX_TRY(connect_tcp(connection.ioc(), connection.lowest(), address, settings));

  auto& tls = connection.ws().next_layer();
  // Tells the server which host is wanted, so that it can choose its certificate. The extension
  // carries names only, hence the exception for IP addresses.
  if (!is_ip_literal(address.host) && !SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str())) {
    return open_error(WsOpenFailure::Kind::tls, "could not set the server name");
  }
  // Peer verification alone accepts a trusted certificate for any host; this also requires it to
  // match the address. It has to be set before the handshake.
  tls.set_verify_callback(ssl::host_name_verification(address.host));
  bool done = false;
  beast::error_code result;
  connection.lowest().expires_after(settings.handshake_timeout);
  tls.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
    result = e;
    done = true;
  });
  if (!run_until(connection.ioc(), [&] { return done; }, Steady::now() + settings.handshake_timeout + std::chrono::seconds(1)) ||
      result == beast::error::timeout) {
    return open_error(WsOpenFailure::Kind::timed_out, "the secure handshake took too long");
  }
  if (result) return open_error(WsOpenFailure::Kind::tls, result.message()).with_context("the secure connection failed");
  // Comes after the TLS handshake, so the authorization header travels encrypted.
  LVX_TRY(connection.upgrade(address, authorization));

  // Hands out the connection while keeping the context alive beside it.
  class Holder final : public WsConnection {
   public:
    explicit Holder(std::unique_ptr<Owned> owned) : owned_(std::move(owned)) {}
    Status send_text(std::string_view text) override { return owned_->connection.send_text(text); }
    WsRead read(Millis wait) override { return owned_->connection.read(wait); }
    void close_without_code() override { owned_->connection.close_without_code(); }

   private:
    std::unique_ptr<Owned> owned_;
  };
  return std::unique_ptr<WsConnection>(std::make_unique<Holder>(std::move(owned)));
}

}  // namespace

Result<std::unique_ptr<WsConnection>> WsConnection::open(const WsAddress& address, std::string_view authorization,
                                                         const WsSettings& settings) {
  // Beast and Asio report through error codes here, but allocation and a few option
  // calls may still throw; nothing of that leaves this module.
  try {
    return address.secure ? open_tls(address, authorization, settings) : open_plain(address, authorization, settings);
  } catch (const std::exception& e) {
    // This error has no WsOpenFailure payload, so callers must not count on finding one in every
    // failure.
    return Error(e.what()).with_context("could not open the connection");
  }
}

}  // namespace lvx
