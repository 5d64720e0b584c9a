/*
 * Checks the sign-in listener on two levels: the parsing and answer functions through strings, and
 * the listener itself through real sockets. Where a browser or a cancel is played, wait_for_code
 * runs on a second thread started by std::async while the test thread sends requests with browse
 * or sets the flag. Ports come from the system rather than from fixed numbers, so a busy port does
 * not upset the tests. The timeout test needs no second thread, because a ManualClock stands in
 * for real time.
 */
#include "spotify/loopback.h"

#include "spotify/browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lvx {
namespace {

using Verdict = RedirectVerdict::Kind;

// "code" and "code=" both expect an empty value, not an absent one. "Code" and "codes" find
// nothing, since names must match whole and in the same case, while "co%64e" matches because names
// are decoded before they are compared.
TEST(QueryValue, FirstPairFormDecoded) {
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"code=abc&state=xyz", "code", "abc"},
      {"code=abc&state=xyz", "state", "xyz"},
      {"code=a%2Bb+c%20d", "code", "a+b c d"},
      {"code=first&code=second", "code", "first"},
      {"co%64e=x", "code", "x"},
      {"code", "code", ""},
      {"code=", "code", ""},
      {"Code=x", "code", std::nullopt},
      {"codes=x", "code", std::nullopt},
      {"", "code", std::nullopt},
      {"&&code=1&", "code", "1"},
      {"code=%zz%4", "code", "%zz%4"},
  };
  for (const auto& [query, key, value] : cases) EXPECT_EQ(query_value(query, key), value) << query;
}

// With two states the first one counts, so the same pair of values signs in one way round and
// fails the other. "/x/../callback" is resolved to the callback, but a final slash, a capital
// letter or an escape in the path makes it another path.
TEST(ClassifyFirstLine, OnlyAGetOfTheCallbackWithThisState) {
  const std::string state = "S-1_x";
  struct Case {
    std::string line;
    Verdict kind;
    std::string code;
  };
  // The carriage return in the first row is what remains when a line is cut at its line feed; it
  // must not disturb the result.
  const Case cases[] = {
      {"GET /callback?code=X&state=S-1_x HTTP/1.1\r", Verdict::SignedIn, "X"},
      {"GET /callback?state=S-1_x&code=X%2FY HTTP/1.1", Verdict::SignedIn, "X/Y"},
      {"GET /callback?code=X&state=S-1_x", Verdict::SignedIn, "X"},
      {"GET http://127.0.0.1:8888/callback?code=X&state=S-1_x HTTP/1.1", Verdict::SignedIn, "X"},
      {"GET /x/../callback?code=X&state=S-1_x HTTP/1.1", Verdict::SignedIn, "X"},
      {"GET /callback?code=X&state=S-1_x#frag HTTP/1.1", Verdict::SignedIn, "X"},
      {"GET /callback?error=access_denied&state=S-1_x HTTP/1.1", Verdict::Declined, ""},
      {"GET /callback?code=X&state=wrong HTTP/1.1", Verdict::NotHere, ""},
      {"GET /callback?code=X HTTP/1.1", Verdict::NotHere, ""},
      {"GET /callback?code=X&state=S-1_x&state=other HTTP/1.1", Verdict::SignedIn, "X"},
      {"GET /callback?code=X&state=other&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"GET /favicon.ico HTTP/1.1", Verdict::NotHere, ""},
      {"GET /callback/?code=X&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"GET /Callback?code=X&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"GET /%63allback?code=X&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"POST /callback?code=X&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"get /callback?code=X&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"GET  /callback?code=X&state=S-1_x HTTP/1.1", Verdict::NotHere, ""},
      {"GET", Verdict::NotHere, ""},
      {"", Verdict::NotHere, ""},
  };
  for (const auto& c : cases) {
    const auto verdict = classify_first_line(c.line, state);
    EXPECT_EQ(verdict.kind, c.kind) << c.line;
    // Checked for each row, so a code sent with a wrong state must not show up in the verdict
    // either.
    EXPECT_EQ(verdict.code, c.code) << c.line;
  }
}

// The apostrophe is spelled as its three UTF-8 bytes, so body.size() pins Content-Length to bytes
// rather than characters.
TEST(SignInAnswer, IsOneSmallPage) {
  const std::string body =
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Lorvane Vudev</title>"
      "<body style=\"margin:0;height:100vh;display:grid;place-content:center;background:#FFEF9D;"
      "font:700 32px Arial,sans-serif;text-align:center\">You\xE2\x80\x99re in. Go back to Lorvane Vudev.";
  EXPECT_EQ(sign_in_answer("200 OK", kSignedInMessage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
}

// An empty answer gives an empty line, so a connection closed without a reply shows up as a failed
// comparison and not as an exception.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

bool ends_with(const std::string& text, std::string_view tail) { return std::string_view(text).ends_with(tail); }

TEST(LoopbackListener, WrongRequestsGetNothingHereWhileTheWaitGoesOn) {
  auto listener = LoopbackListener::open(0);
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  // Read before the second thread starts, since the requests below need the number the system
  // chose.
  const std::uint16_t port = listener->port().value();
  std::atomic<bool> cancel{false};
  // The lambda uses listener and cancel by reference. The future is declared after them and so is
  // destroyed first, and the destructor of a std::async future waits for its thread; the
  // references therefore stay valid even if an ASSERT leaves early.
  auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_code("st", cancel, system_clock()); });

  const std::string not_here[] = {
      "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /callback?code=X&state=wrong HTTP/1.1\r\n\r\n",
      "POST /callback?code=X&state=st HTTP/1.1\r\n\r\n",
      "get /callback?code=X&state=st HTTP/1.1\r\n\r\n",
  };
  // The requests go to one and the same wait, so each later answer also proves that the earlier
  // ones did not end it.
  for (const auto& request : not_here) {
    const std::string answer = browse(port, request);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found") << request;
    EXPECT_TRUE(ends_with(answer, "text-align:center\">Nothing here.")) << answer;
  }
  // Silence, and a first line that is not text: closed without an answer.
  EXPECT_EQ(browse(port, ""), "");
  // 0xFF cannot occur in UTF-8, so the line is dropped before its state, which is the right one,
  // is looked at.
  EXPECT_EQ(browse(port, "GET /callback?code=\xff&state=st HTTP/1.1\r\n\r\n"), "");
  // Waiting zero seconds only asks for the status: timeout means that wait_for_code is still
  // running after the six calls above.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  const std::string answer = browse(port, "GET /callback?code=the-code&state=st HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(ends_with(answer, std::string(kSignedInMessage)));
  auto code = waiting.get();
  ASSERT_TRUE(code.ok()) << code.error().text();
  EXPECT_EQ(code.value(), "the-code");
}

TEST(LoopbackListener, DeclinedSignInGetsTheSecondPageAndEnds) {
  auto listener = LoopbackListener::open(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->port().value();
  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_code("st", cancel, system_clock()); });
  // The state is right and the code is missing, which is what makes this a refusal.
  const std::string answer = browse(port, "GET /callback?error=access_denied&state=st HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(ends_with(answer, std::string(kDeclinedMessage)));
  auto result = waiting.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(spotify_error_of(result.error()), SpotifyError::of(SpotifyError::Code::SignInCancelled));
  // Its connection lingers in TIME_WAIT; the next sign-in can listen there all the same.
  *listener = LoopbackListener::open(0).value();
  // The assignment above closed the first listening socket, so only the finished connection still
  // occupies the port. SO_REUSEADDR lets bind pass over that; without it this would fail.
  auto again = LoopbackListener::open(port);
  EXPECT_TRUE(again.ok()) << "the port is free again at once";
}

TEST(LoopbackListener, CancelEndsTheWaitWithinAFractionOfASecond) {
  auto listener = LoopbackListener::open(0);
  ASSERT_TRUE(listener.ok());
  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_code("st", cancel, system_clock()); });
  // Gives the other thread time to reach its polling loop, so that cancel interrupts a running
  // wait rather than one not yet begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto asked = std::chrono::steady_clock::now();
  cancel = true;
  // Five seconds are only a guard against hanging. The real bound is the 500 ms below, which
  // leaves room for several polls of 100 ms.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_EQ(spotify_error_of(waiting.get().error()), SpotifyError::of(SpotifyError::Code::SignInCancelled));
}

TEST(LoopbackListener, GivesUpAfterThreeHundredSeconds) {
  auto listener = LoopbackListener::open(0);
  ASSERT_TRUE(listener.ok());
  // Nobody connects, so each round of the loop finds nothing and sleeps 100 ms on this clock. 3000
  // rounds make the 300 seconds without real waiting.
  ManualClock clock;
  const MonoTime start = clock.now();
  std::atomic<bool> cancel{false};
  auto result = listener->wait_for_code("st", cancel, clock);
  EXPECT_EQ(spotify_error_of(result.error()), SpotifyError::of(SpotifyError::Code::SignInCancelled));
  EXPECT_GE(clock.now() - start, std::chrono::seconds(300));
  // The upper bound catches a limit that is one second too late, as "<= 300" on rounded-down
  // seconds would be.
  EXPECT_LT(clock.now() - start, std::chrono::seconds(301));
}

// Returns a listening socket that the caller must close, or -1 if bind or listen refuses. host and
// port are in host byte order. With share set, both reuse options are requested before bind, where
// they take effect.
int bind_socket(std::uint32_t host, std::uint16_t port, bool share) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  if (share) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LoopbackListener, ListensOnLoopbackOnlyAndSharesThePortWithNobody) {
  auto listener = LoopbackListener::open(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->port().value();
  // Even a socket that asks to share cannot take the address or the port meanwhile.
  EXPECT_EQ(bind_socket(INADDR_LOOPBACK, port, true), -1);
  EXPECT_EQ(bind_socket(INADDR_ANY, port, true), -1);
}

TEST(LoopbackListener, TakesAnotherPortWhenThePreferredOneIsTaken) {
  // Port 0 makes the system pick a free port, which this socket then keeps occupied until the end
  // of the test.
  const int blocker = bind_socket(INADDR_LOOPBACK, 0, false);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t taken = ntohs(address.sin_port);
  auto listener = LoopbackListener::open_preferring(taken);
  ASSERT_TRUE(listener.ok());
  // The first try fails on the blocker, so this number comes from the second try with port 0.
  EXPECT_NE(listener->port().value(), taken);
  EXPECT_NE(listener->port().value(), 0);
  ::close(blocker);
}

}  // namespace
}  // namespace lvx
