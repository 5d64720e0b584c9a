/*
 * Drives CurlHttpClient against a local FakeServer, over plain HTTP and over TLS, and checks what
 * each side receives. A test registers its handlers, starts the server, sends one or more requests
 * and then looks at the answer or at the requests the server recorded. Failures that need no
 * server use a closed port, malformed or unsupported addresses and a name that cannot resolve. The
 * tests of queries and status texts call the helpers directly, and one test puts the fake client
 * behind the same interface.
 */
#include "common/http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/fake_http_client.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

// "é" and "ü" are two bytes each in UTF-8 and so become two escapes each. A blank becomes %20, not
// the plus sign of classic form encoding, and a real plus sign becomes %2B. An address that
// already ends in "?" gets no second separator.
TEST(HttpQuery, PairsArePercentEncodedInTheOrderGiven) {
  struct Case {
    std::string url;
    HttpPairs query;
    std::string expected;
  };
  const Case cases[] = {
      {"http://h/p", {}, "http://h/p"},
      {"http://h/p", {{"b", "2"}, {"a", "1"}}, "http://h/p?b=2&a=1"},
      // Reserved characters, blanks, plus signs and non-ASCII are all escaped.
      {"http://h/p", {{"q", "a b&c=d+e/f?"}}, "http://h/p?q=a%20b%26c%3Dd%2Be%2Ff%3F"},
      {"http://h/p", {{"k", "é"}, {"ü k", ""}}, "http://h/p?k=%C3%A9&%C3%BC%20k="},
      {"http://h/p", {{"k", "-._~AZaz09"}}, "http://h/p?k=-._~AZaz09"},
      {"http://h/p?x=1", {{"y", "2"}}, "http://h/p?x=1&y=2"},
      {"http://h/p?", {{"y", "2"}}, "http://h/p?y=2"},
      {"http://h/p#top", {{"y", "2"}}, "http://h/p?y=2#top"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_with_query(c.url, c.query), c.expected) << c.url;
}

// 299 and 599 have the form of a status but no registered phrase; 0 is what a response holds
// before a status is set.
TEST(HttpStatus, TextHasTheStandardPhraseOrSaysUnknown) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {404, "404 Not Found"},
      {410, "410 Gone"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Called once the handlers are registered, so no route is added while the server is answering.
  void start() { ASSERT_TRUE(server.start().ok()); }
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }

  // Declared before the client and therefore destroyed after it: the client closes its kept
  // connections while the server still exists.
  FakeServer server;
  CurlHttpClient client;
};

TEST_F(HttpClientTest, MethodsAndBodiesArriveAsSent) {
  server.server().set_error_handler([](const httplib::Request&, httplib::Response&) {});
  // Answers with "method|content type|length|body", so a header that was not sent shows as an
  // empty field: "GET|||" had no type, no length and no body.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" +
                        req.get_header_value("Content-Length") + "|" + req.body,
                    "text/plain");
  };
  server.server().Get("/echo", echo).Post("/echo", echo).Put("/echo", echo).Delete("/echo", echo);
  start();

  struct Case {
    HttpMethod method;
    HttpBody body;
    std::string expected;
  };
  // The lengths are those of the encoded bodies: "grant_type=refresh_token" is 24, "&" is 1 and
  // "client_id=a%20b" is 15, together 40. The raw body contains a zero byte, so its strings are
  // built with explicit sizes: 18 characters of text and 4 bytes of body make 22.
  const Case cases[] = {
      {HttpMethod::Get, NoBody{}, "GET|||"},
      {HttpMethod::Post, FormBody{{{"grant_type", "refresh_token"}, {"client_id", "a b"}}},
       "POST|application/x-www-form-urlencoded|40|grant_type=refresh_token&client_id=a%20b"},
      {HttpMethod::Put, JsonBody{R"({"uris":["x"]})"}, R"(PUT|application/json; charset=utf-8|14|{"uris":["x"]})"},
      // An empty PUT still says its length, and gets no made-up content type.
      {HttpMethod::Put, NoBody{}, "PUT||0|"},
      {HttpMethod::Post, NoBody{}, "POST||0|"},
      {HttpMethod::Post, RawBody{"image/jpeg", std::string("\xff\xd8\0\x01", 4)},
       std::string("POST|image/jpeg|4|\xff\xd8\0\x01", 22)},
      {HttpMethod::Delete, NoBody{}, "DELETE|||"},
  };
  // One client sends all the cases in turn, so this also shows that the method and body options of
  // one request do not leak into the next on a reused handle.
  for (const auto& c : cases) {
    HttpRequest request{.method = c.method, .url = url("/echo"), .body = c.body};
    auto answer = client.send(request);
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, c.expected);
  }
}

TEST_F(HttpClientTest, QueryAndHeadersReachTheServer) {
  server.server().Get("/q", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  start();
  HttpRequest request{.url = url("/q"), .query = {{"q", "track:a b"}, {"type", "track"}, {"limit", "10"}}};
  request.bearer("tok").header("User-Agent", "lyrics-client/0.1");
  auto answer = client.send(request);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->status, 204);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Compared in its escaped form, because a decoded query would not tell %20 from a plus sign. The
  // order of the pairs counts as well.
  EXPECT_EQ(seen[0].target, "/q?q=track%3Aa%20b&type=track&limit=10");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer tok");
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "lyrics-client/0.1");
}

TEST_F(HttpClientTest, EveryStatusIsAnAnswerWithItsHeadersAndBody) {
  // The status comes from the path, so one route serves the whole list, and the body repeats it,
  // so an answer that belonged to another request would show.
  server.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Retry-After", "30");
    res.set_content(R"({"error":{"status":)" + std::string(req.matches[1]) + "}}", "application/json");
  });
  start();
  // The list holds no 1xx or 3xx, so "below 300" means the same here as the 200 to 299 of
  // is_success.
  for (const int status : {200, 201, 400, 401, 403, 404, 410, 429, 500, 502, 503}) {
    auto answer = client.send(HttpRequest{.url = url("/status/" + std::to_string(status))});
    ASSERT_TRUE(answer.ok()) << status << ": " << answer.error().text();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->is_success(), status < 300);
    // Asked for in lower case although the server wrote "Retry-After", which covers the
    // case-insensitive lookup.
    EXPECT_EQ(answer->header("retry-after"), "30");
    EXPECT_EQ(answer->content_type(), "application/json");
    EXPECT_EQ(answer->body, R"({"error":{"status":)" + std::to_string(status) + "}}");
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndOnlyTheLastAnswersHeadersKept) {
  server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "old");
    res.set_redirect("/new");
  });
  server.server().Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  start();
  auto answer = client.send(HttpRequest{.url = url("/old")});
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "here");
  // The first answer did carry X-Hop; on_header dropped it when the second status line came in.
  EXPECT_FALSE(answer->header("X-Hop").has_value());

  // With redirects off the 302 is itself the answer, and its Location is left for the caller to
  // read.
  auto unfollowed = client.send(HttpRequest{.url = url("/old"), .follow_redirects = false});
  ASSERT_TRUE(unfollowed.ok());
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->header("Location"), "/new");
}

TEST_F(HttpClientTest, WholeRequestTimeOutEndsAStalledAnswer) {
  // The server sends its headers and then nothing: only a whole-request limit ends this.
  server.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      server.stall();
      return false;
    });
  });
  start();
  const auto started = std::chrono::steady_clock::now();
  // The connect limit keeps its default of 10 s, which send cuts down to these 300 ms.
  auto answer = client.send(HttpRequest{.url = url("/slow"), .timeout = 300ms});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(http_failure_kind(answer.error()), HttpFailureKind::Timeout) << answer.error().text();
  // The lower bound leaves 50 ms for timer differences. The upper one is generous for a slow
  // machine yet far below the default time-out of 30 s, so a limit that was ignored would fail
  // here.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

TEST_F(HttpClientTest, BodyCapAcceptsExactlyTheLimitAndRefusesOneByteMore) {
  constexpr std::size_t kCap = 2'000'000;
  // Makes a handler that answers with as many bytes as the query asks for in "n", either with an
  // announced length or in chunks without one.
  auto sized = [](bool chunked) {
    return [chunked](const httplib::Request& req, httplib::Response& res) {
      const auto size = static_cast<std::size_t>(std::stoul(req.get_param_value("n")));
      if (!chunked) {
        res.set_content(std::string(size, 'p'), "image/jpeg");
        return;
      }
      // Pieces of 64 KiB without a length, so only counting can enforce the cap.
      res.set_chunked_content_provider("image/jpeg", [size, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        // The last piece is what remains: 2,000,000 bytes are 30 pieces of 65,536 and one of
        // 33,920.
        const std::string piece(std::min<std::size_t>(65536, size - sent), 'p');
        sink.write(piece.data(), piece.size());
        sent += piece.size();
        // done() ends the chunked body; without it the client would go on waiting for more. `sent`
        // belongs to the provider, which is made anew for each request, so the count starts at
        // zero every time.
        if (sent == size) sink.done();
        return true;
      });
    };
  };
  server.server().Get("/fixed", sized(false)).Get("/chunked", sized(true));
  start();
  for (const char* path : {"/fixed", "/chunked"}) {
    HttpRequest request{.url = url(path), .query = {{"n", std::to_string(kCap)}}, .max_body_bytes = kCap};
    auto exact = client.send(request);
    ASSERT_TRUE(exact.ok()) << path << ": " << exact.error().text();
    EXPECT_EQ(exact->body.size(), kCap);

    // One byte over the cap. "/fixed" is refused at its first piece because of the announced
    // 2,000,001 bytes, "/chunked" only when the count would pass the cap; both must end in the
    // same error.
    request.query = {{"n", std::to_string(kCap + 1)}};
    auto over = client.send(request);
    ASSERT_FALSE(over.ok()) << path;
    EXPECT_EQ(http_failure_kind(over.error()), HttpFailureKind::TooLarge);
    EXPECT_EQ(over.error().text(), "the answer is longer than 2000000 bytes");
  }
}

TEST_F(HttpClientTest, ProgressReportsBytesAndTheAnnouncedTotal) {
  server.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300'000, 'z'), "application/octet-stream");
  });
  start();
  // Plain variables are enough, because the callback runs on this thread, inside send.
  std::uint64_t last_received = 0, last_total = 0;
  int calls = 0;
  HttpRequest request{.url = url("/file")};
  request.on_progress = [&](std::uint64_t received, std::uint64_t total) {
    // Strictly greater: each call must report new bytes, and the first must report more than zero.
    EXPECT_GT(received, last_received);
    last_received = received;
    last_total = total;
    ++calls;
  };
  ASSERT_TRUE(client.send(request).ok());
  // How curl cuts the body into pieces is not fixed, so one call is all that can be demanded; the
  // last one must report the whole body.
  EXPECT_GE(calls, 1);
  EXPECT_EQ(last_received, 300'000u);
  EXPECT_EQ(last_total, 300'000u);
}

TEST_F(HttpClientTest, ManyThreadsShareOneClient) {
  server.server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(req.matches[1]), "text/plain");
  });
  start();
  // The one variable that all threads write, hence atomic; it is read after they have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Eight threads are as many as the pool keeps idle handles, so handles are passed on between
  // requests and none has to be closed for lack of room.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Each thread has numbers of its own: thread 3 asks for 300 to 319. An answer that reached
        // the wrong thread would therefore count as wrong.
        const std::string n = std::to_string(t * 100 + i);
        auto answer = client.send(HttpRequest{.url = url("/n/" + n)});
        if (!answer.ok() || answer->body != n) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HttpClient, FailuresWithoutAnAnswerAreErrorsOfTheirKind) {
  // A port that was free a moment ago and has no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets bind choose a free one; getsockname then reads back which it
  // was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int closed_port = ntohs(addr.sin_port);
  ::close(fd);

  struct Case {
    HttpRequest request;
    HttpFailureKind kind;
  };
  // Only the first case tries to connect. The others fail earlier: two have a scheme that send
  // does not allow, and the last leaves the bracket of its IPv6 address open.
  const Case cases[] = {
      {{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"}, HttpFailureKind::Connect},
      {{.url = "ftp://127.0.0.1/file"}, HttpFailureKind::InvalidRequest},
      {{.url = "file:///etc/passwd"}, HttpFailureKind::InvalidRequest},
      {{.url = "http://[::1"}, HttpFailureKind::InvalidRequest},
  };
  CurlHttpClient client;
  for (const auto& c : cases) {
    auto answer = client.send(c.request);
    ASSERT_FALSE(answer.ok()) << c.request.url;
    EXPECT_EQ(http_failure_kind(answer.error()), c.kind) << c.request.url << ": " << answer.error().text();
    EXPECT_FALSE(answer.error().text().empty());
  }
}

TEST(HttpClient, UnknownHostIsAResolveFailure) {
  CurlHttpClient client;
  // Names under ".invalid" are reserved and never resolve, so the lookup has to fail. The time-out
  // limits the wait where no resolver replies.
  auto answer = client.send(HttpRequest{.url = "http://lvx.invalid/", .timeout = std::chrono::seconds(5)});
  ASSERT_FALSE(answer.ok());
  // A machine whose resolver never answers gives a time-out instead; that is not this test.
  if (http_failure_kind(answer.error()) == HttpFailureKind::Timeout) GTEST_SKIP() << "no resolver answers";
  EXPECT_EQ(http_failure_kind(answer.error()), HttpFailureKind::Resolve) << answer.error().text();
}

TEST(HttpClient, HeaderWithALineBreakIsRefusedWithoutQuotingIt) {
  CurlHttpClient client;
  // Nothing has to listen at this address: the header check returns before a handle is even taken.
  HttpRequest request{.url = "http://127.0.0.1:1/"};
  request.bearer("secret-token\r\nX-Injected: 1");
  auto answer = client.send(request);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(http_failure_kind(answer.error()), HttpFailureKind::InvalidRequest);
  // The whole text is compared, so it may hold the header's name but nothing of the token.
  EXPECT_EQ(answer.error().text(), "the header Authorization contains a line break");
}

TEST(FakeHttpClient, StandsInForTheRealClientAndKeepsTheRequests) {
  // An address ending in "/down" gets an error with the same payload the real client attaches, so
  // http_failure_kind reads both alike; other addresses get a 429.
  testing::FakeHttpClient fake([](const HttpRequest& request) -> Result<HttpResponse> {
    if (request.url.ends_with("/down")) return Error("timed out").with_payload(HttpFailure{HttpFailureKind::Timeout});
    return HttpResponse{.status = 429, .headers = {{"Retry-After", "7"}}};
  });
  // Used through the base class, the way a subsystem would hold its client.
  HttpClient& client = fake;
  auto answer = client.send(HttpRequest{.url = "https://api.test/v1/me"});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->header("retry-after"), "7");
  auto down = client.send(HttpRequest{.url = "https://api.test/down"});
  EXPECT_EQ(http_failure_kind(down.error()), HttpFailureKind::Timeout);
  // The request that ended in an error is kept as well, hence two.
  ASSERT_EQ(fake.sent().size(), 2u);
  EXPECT_EQ(fake.sent()[0].url, "https://api.test/v1/me");
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::make_test_certificate(dir.path(), "DNS:localhost,IP:127.0.0.1");
    // A skip in SetUp also keeps the test's body from running, so a machine that cannot make a
    // certificate skips these tests instead of failing them.
    if (!made.ok()) GTEST_SKIP() << made.error().text();
    cert = *made;
  }
  testing::TempDir dir;
  testing::TestCertificate cert;
};

TEST_F(HttpsTest, CertificateIsCheckedAgainstTheTrustedStore) {
  FakeServer server(cert.cert_file, cert.key_file);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  ASSERT_TRUE(server.start().ok());
  const std::string url = server.base_url() + "/";

  // A self-signed certificate is not in the system's store.
  CurlHttpClient system_store;
  auto refused = system_store.send(HttpRequest{.url = url});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(http_failure_kind(refused.error()), HttpFailureKind::Tls) << refused.error().text();

  // Server and address are the same as before and only the trusted file differs, so that file
  // alone decides between refusal and answer.
  CurlHttpClient trusting({.ca_file = cert.cert_file});
  auto answer = trusting.send(HttpRequest{.url = url});
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->body, "secure");
}

TEST_F(HttpsTest, HostNameMustMatchTheCertificate) {
  testing::TempDir other_dir;
  // Names a host other than the one in the address used below.
  auto other = testing::make_test_certificate(other_dir.path(), "DNS:relay.example");
  ASSERT_TRUE(other.ok());
  FakeServer server(other->cert_file, other->key_file);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  ASSERT_TRUE(server.start().ok());
  // This client trusts the certificate itself, which leaves the host-name check as the reason for
  // the Tls failure.
  CurlHttpClient client({.ca_file = other->cert_file});
  auto answer = client.send(HttpRequest{.url = server.base_url() + "/"});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(http_failure_kind(answer.error()), HttpFailureKind::Tls) << answer.error().text();
}

}  // namespace
}  // namespace lvx
