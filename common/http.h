#pragma once
// A blocking HTTP client. Every status the server sends back is an answer (the caller
// classifies it); only the absence of a complete answer is an error. The interface is
// small so that tests of the subsystems can hand in a fake.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace lvx {

enum class HttpMethod { Get, Post, Put, Delete };

std::string_view method_name(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Ordered (key, value) pairs: query pairs and form fields keep the order given.
using HttpPairs = std::vector<std::pair<std::string, std::string>>;

// Bodies. Each sets its own Content-Type unless the request names one.
struct NoBody {};
// "application/x-www-form-urlencoded", pairs percent-encoded in order.
struct FormBody {
  HttpPairs pairs;
};
// "application/json; charset=utf-8".
struct JsonBody {
  std::string text;
};
struct RawBody {
  std::string content_type;
  std::string bytes;
};
using HttpBody = std::variant<NoBody, FormBody, JsonBody, RawBody>;

inline constexpr std::size_t kDefaultMaxBodyBytes = 16u * 1024 * 1024;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  // Scheme, host, optional port and path; the query pairs are appended to it.
  std::string url{};
  HttpPairs query{};
  std::vector<HttpHeader> headers{};
  HttpBody body{};
  // Connect, send and the complete answer together.
  Millis timeout{30'000};
  Millis connect_timeout{10'000};
  // A longer answer body fails the request.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  bool follow_redirects = true;
  // Called as the body arrives, with the bytes so far and the announced total (0 when
  // the server did not say). Runs on the sending thread and must not throw.
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress{};

  HttpRequest& header(std::string name, std::string value);
  // Adds "Authorization: Bearer <token>".
  HttpRequest& bearer(std::string_view token);
};

struct HttpResponse {
  std::uint16_t status = 0;
  // As received, of the final answer (after redirects).
  std::vector<HttpHeader> headers{};
  std::string body{};

  bool is_success() const { return status >= 200 && status <= 299; }
  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> content_type() const { return header("Content-Type"); }
};

// Why no answer came; the error of a failed send carries it as its payload.
enum class HttpFailureKind {
  Timeout,
  Resolve,     // the host name could not be resolved
  Connect,     // refused, unreachable
  Tls,         // handshake, certificate, host-name check
  TooLarge,    // the body exceeded max_body_bytes
  InvalidRequest,  // malformed address, unsupported scheme, a line break in a header
  Io,          // the connection broke while sending or receiving
  Protocol,    // the server's answer was not valid HTTP
  Other,
};

struct HttpFailure {
  HttpFailureKind kind;
};

// The kind of a failed send, when the error came from an HttpClient.
std::optional<HttpFailureKind> http_failure_kind(const Error& error);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the whole answer is in or the request fails. Thread-safe.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

struct CurlHttpClientOptions {
  // Trust only these certificates instead of the system's store (tests).
  std::optional<std::filesystem::path> ca_file{};
};

// The real client on libcurl. Connections are kept for reuse between calls; it may be
// used from many threads at once.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override;

  struct Pool;

 private:
  CurlHttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// RFC 3986 percent-encoding: everything but letters, digits and "-._~" becomes %XX.
std::string percent_encode(std::string_view text);
// "k1=v1&k2=v2", both sides percent-encoded, in order.
std::string encode_pairs(const HttpPairs& pairs);
// The url with the pairs appended as its query (after an existing query, before a fragment).
std::string url_with_query(std::string_view url, const HttpPairs& query);

// The standard reason phrase of a status ("Not Found" for 404), or nothing.
std::optional<std::string_view> reason_phrase(std::uint16_t status);
// "404 Not Found"; "599 <unknown status code>" for a status without a phrase.
std::string status_text(std::uint16_t status);

}  // namespace lvx
