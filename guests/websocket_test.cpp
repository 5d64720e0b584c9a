/*
 * Runs parse_ws_url over tables of accepted and refused addresses, then drives WsConnection
 * against a FakeRelay. Each connection test starts its own relay and goes through open_to, which
 * parses the relay's link, adds the bearer key and by default opens with the short limits of
 * quick. From there a test makes the relay send, close or stall and checks what open or read
 * reports, mostly through read_something, which polls until there is a result.
 */
#include "guests/websocket.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/relay/fake_relay.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::FakeRelay;
using testing::RelayOptions;

TEST(ParseWsUrl, TakesPortsHostsAndTargets) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* host_header;
  };
  const Case cases[] = {
      {"ws://relay.example/api/room/AB/host", false, "relay.example", 80, "/api/room/AB/host", "relay.example"},
      {"wss://relay.example/api/room/AB/host", true, "relay.example", 443, "/api/room/AB/host", "relay.example"},
      {"ws://relay.example:8080/x", false, "relay.example", 8080, "/x", "relay.example:8080"},
      {"wss://relay.example:8443", true, "relay.example", 8443, "/", "relay.example:8443"},
      {"WSS://relay.example/x", true, "relay.example", 443, "/x", "relay.example"},
      {"ws://[::1]:9000/a?b=c", false, "::1", 9000, "/a?b=c", "[::1]:9000"},
      {"ws://user@relay.example/x", false, "relay.example", 80, "/x", "relay.example"},
      {"ws://relay.example?q=1", false, "relay.example", 80, "/?q=1", "relay.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_ws_url(c.url);
    // Stops here on a failed parse, since the checks below read through the result.
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->secure, c.secure);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_EQ(parsed->host_header(), c.host_header);
  }
}

TEST(ParseWsUrl, RefusesWhatIsNoWebSocketAddress) {
  // The error texts are compared exactly, so a row passes only when the intended check refuses it.
  // "99999" is a number but above 65535, "8o" begins with a digit but does not end with one, and
  // "[::1" never closes its bracket.
  const std::pair<const char*, const char*> cases[] = {
      {"ws:///api/room/AB/host", "the address has no host"},
      {"ws://:80/x", "the address has no host"},
      {"http://relay.example/x", "the address is not a WebSocket address"},
      {"relay.example/x", "the address is not a WebSocket address"},
      {"ws://relay.example:99999/x", "the address has a bad port"},
      {"ws://relay.example:8o/x", "the address has a bad port"},
      {"ws://relay.example/x#part", "a WebSocket address has no fragment"},
      {"ws://[::1/x", "the address has a bad host"},
  };
  for (const auto& [url, text] : cases) {
    SCOPED_TRACE(url);
    auto parsed = parse_ws_url(url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().text(), text);
  }
}

// The handshake limit is the shortest because one test waits it out against a stalled relay. Even
// after a full connect wait for one address, 2 s plus 300 ms stays under the 3 s that test allows.
WsSettings quick() {
  WsSettings s;
  s.connect_timeout = 2s;
  s.handshake_timeout = 300ms;
  s.write_timeout = 2s;
  return s;
}

Result<std::unique_ptr<WsConnection>> open_to(const FakeRelay& relay, const std::string& key, const WsSettings& s = quick()) {
  auto address = parse_ws_url(relay.link_url());
  if (!address.ok()) return address.error();
  return WsConnection::open(*address, "Bearer " + key, s);
}

// Reads until something other than nothing comes, or the limit passes.
WsRead read_something(WsConnection& c, std::chrono::milliseconds limit = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  WsRead r;
  // The limit is checked only between reads, so the call can overrun it by about one 50 ms wait.
  // When it passes without a message, the caller gets a result of kind nothing, which fails its
  // check on the kind.
  while (std::chrono::steady_clock::now() < deadline) {
    r = c.read(50ms);
    if (r.kind != WsRead::Kind::nothing) break;
  }
  return r;
}

TEST(WsConnection, AFrameInPiecesSurvivesShortReads) {
  FakeRelay relay;
  auto c = open_to(relay, "good-key");
  ASSERT_TRUE(c.ok()) << c.error().text();
  const std::string text(3000, 'x');
  relay.send_text_in_pieces(text, 300ms);
  int empty_turns = 0;
  WsRead r;
  // At 20 ms a turn the loop gives up after about 2 s, and the 5 empty turns asked for below mean
  // roughly 100 ms with the message still unfinished.
  for (int i = 0; i < 100; ++i) {
    r = (*c)->read(20ms);
    if (r.kind != WsRead::Kind::nothing) break;
    ++empty_turns;
  }
  EXPECT_GE(empty_turns, 5);  // the reads really ended in the middle of the frame
  ASSERT_EQ(r.kind, WsRead::Kind::text);
  EXPECT_EQ(r.text, text);
}

TEST(WsConnection, ReportsMessagesControlFramesAndCloseCodes) {
  FakeRelay relay;
  auto c = open_to(relay, "good-key");
  ASSERT_TRUE(c.ok()) << c.error().text();
  relay.send_binary("\x01\x02");
  relay.send_ping();
  relay.send_text("hi");
  // The binary message and the Ping each take one read, in the order sent, before the text comes
  // through.
  EXPECT_EQ(read_something(**c).kind, WsRead::Kind::other);
  EXPECT_EQ(read_something(**c).kind, WsRead::Kind::other);
  WsRead text = read_something(**c);
  ASSERT_EQ(text.kind, WsRead::Kind::text);
  EXPECT_EQ(text.text, "hi");
  ASSERT_TRUE((*c)->send_text("back").ok());
  // A successful send does not mean the relay has the text yet, so the check waits for it to
  // arrive.
  EXPECT_TRUE(relay.wait_for([&] { return relay.all_texts() == std::vector<std::string>{"back"}; }));
  relay.close(4000);
  WsRead closed = read_something(**c);
  ASSERT_EQ(closed.kind, WsRead::Kind::closed);
  EXPECT_EQ(closed.close_code, 4000);
}

TEST(WsConnection, CloseWithoutCodeAndWithoutOne) {
  FakeRelay relay;
  {
    auto c = open_to(relay, "good-key");
    ASSERT_TRUE(c.ok());
    // Passing 0 is the case without a status: the client must report closed and leave close_code
    // empty, unlike the 4000 above.
    relay.close(0);
    WsRead closed = read_something(**c);
    ASSERT_EQ(closed.kind, WsRead::Kind::closed);
    EXPECT_FALSE(closed.close_code.has_value());
  }
  {
    auto c = open_to(relay, "good-key");
    ASSERT_TRUE(c.ok());
    // The relay is shared with the block above, whose connection still counts, so this one is the
    // second and its record sits at index 1.
    ASSERT_TRUE(relay.wait_for([&] { return relay.connections() == 2; }));
    (*c)->close_without_code();
    ASSERT_TRUE(relay.wait_for([&] { return relay.connection_records()[1].ended; }));
    const auto record = relay.connection_records()[1];
    EXPECT_TRUE(record.close_frame);
    EXPECT_FALSE(record.close_code.has_value());
  }
}

TEST(WsConnection, OpeningFailuresCarryTheirKind) {
  FakeRelay relay;
  auto refused = open_to(relay, "wrong-key");
  ASSERT_FALSE(refused.ok());
  // A refused upgrade must carry the HTTP status, here 403, and its text must not contain the key
  // that was sent.
  ASSERT_NE(refused.error().payload<WsOpenFailure>(), nullptr);
  EXPECT_EQ(refused.error().payload<WsOpenFailure>()->kind, WsOpenFailure::Kind::upgrade_refused);
  EXPECT_EQ(refused.error().payload<WsOpenFailure>()->status, 403u);
  EXPECT_EQ(refused.error().text().find("wrong-key"), std::string::npos);

  relay.stall(true);
  const auto started = std::chrono::steady_clock::now();
  auto stalled = open_to(relay, "good-key");
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().payload<WsOpenFailure>()->kind, WsOpenFailure::Kind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // This step comes last because the relay takes no new connections once it stops listening.
  relay.stop_listening();
  auto nobody = open_to(relay, "good-key");
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().text(), "nobody answers");
}

TEST(WsConnection, OversizeMessageIsAFailure) {
  FakeRelay relay;
  auto c = open_to(relay, "good-key");
  ASSERT_TRUE(c.ok());
  // quick leaves max_message at its default of 262,144, so this message sits exactly on the limit
  // and must pass, while one byte more must fail.
  relay.send_text(std::string(262'144, 'a'));
  WsRead fits = read_something(**c);
  ASSERT_EQ(fits.kind, WsRead::Kind::text);
  EXPECT_EQ(fits.text.size(), 262'144u);
  relay.send_text(std::string(262'145, 'a'));
  EXPECT_EQ(read_something(**c).kind, WsRead::Kind::failed);
}

TEST(WsConnection, ConnectsOverIpv6Loopback) {
  RelayOptions options;
  options.host = "::1";
  FakeRelay relay(options);
  // The link writes the host in brackets, so opening it also covers the bracket handling of
  // parse_ws_url.
  EXPECT_NE(relay.link_url().find("[::1]"), std::string::npos);
  auto c = open_to(relay, "good-key");
  ASSERT_TRUE(c.ok()) << c.error().text();
  relay.send_text("six");
  EXPECT_EQ(read_something(**c).text, "six");
}

}  // namespace
}  // namespace lvx
