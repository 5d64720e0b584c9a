/*
 * Sends HTTP requests through libcurl and turns the outcome into a response or an Error that
 * carries an HttpFailure. CurlHttpClient::send checks the headers, builds the body and the header
 * list, borrows an easy handle from the pool, sets its options and runs the transfer. Meanwhile
 * curl calls on_header and on_body, which fill a Transfer on the stack of send. Concurrent calls
 * share the pool, whose mutex guards only the list of idle handles, so the transfers themselves
 * run in parallel. The helpers for queries and status texts need no client.
 */
#include "common/http.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace lvx {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has. Only A to Z are folded, whatever the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // curl hands over a header line with its CR LF still on it, so the end loses those too.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The length 3 is given because the set holds a zero byte, at which a plain literal would end. A
// zero byte is refused as well, since curl takes header lines as C strings and would drop what
// follows it.
bool has_line_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

Error failure(HttpFailureKind kind, std::string text) {
  return Error(std::move(text)).with_payload(HttpFailure{kind});
}

// Codes not named here become Other. That includes the write error curl reports when on_body
// refuses a piece, so send must look at too_large before it asks for a kind.
HttpFailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailureKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpFailureKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpFailureKind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailureKind::InvalidRequest;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return HttpFailureKind::Io;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailureKind::Protocol;
    default:
      return HttpFailureKind::Other;
  }
}

// What a transfer collects; the callbacks reach it through their user pointer.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool too_large = false;
};

// curl calls this for each piece of the body as it arrives; returning fewer bytes than it was
// given makes curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Stays -1 when the server announced no length, as with a chunked answer; then only the running
  // count limits the body.
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // The collected body never exceeds the cap, so cap - size cannot wrap, while size + n could.
  // With a cap of 10 and 8 bytes held, a piece of 2 passes and one of 3 is refused.
  const std::size_t cap = t.request->max_body_bytes;
  // Refuse an announced oversize body at once instead of reading up to the cap.
  if ((announced > 0 && static_cast<std::uint64_t>(announced) > cap) || n > cap - t.response.body.size()) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(data, n);
  if (t.request->on_progress) {
    t.request->on_progress(t.response.body.size(), announced > 0 ? static_cast<std::uint64_t>(announced) : 0);
  }
  return n;
}

// curl calls this once per header line, status lines included. Each path returns n, because a
// different count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer or a redirect came before; keep only the last.
    t.response.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == line.npos) return n;
  t.response.headers.push_back(
      HttpHeader{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  return n;
}

// Owns the header lines. curl does not copy the list set as CURLOPT_HTTPHEADER, so this must live
// until the transfer is over.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // A null result means memory ran out and the old list still stands; assigning it straight to
    // `list` would leak that list.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// curl opens its sockets without close-on-exec: a program started meanwhile (a web view's
// helper) would hold the kept connections for as long as it lives.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // The flag is set by the same call that makes the socket, so a program started by another thread
  // cannot slip in between.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The descriptors above standard error that a started program would inherit.
std::vector<int> inheritable_descriptors() {
  // Stays empty if /proc cannot be read; then nothing gets marked.
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const std::string_view name(entry->d_name);
    // The entries "." and ".." are not numbers, and 0 to 2 are the standard streams, which a
    // started program is meant to share.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{} || fd <= 2) continue;
    // fcntl gives -1 for a descriptor closed since it was listed, and that one is skipped.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

// Works on the difference between two listings: what is in `known` keeps its flags, and whatever
// appeared since gets marked.
void mark_close_on_exec_beyond(const std::vector<int>& known) {
  for (int fd : inheritable_descriptors()) {
    if (std::find(known.begin(), known.end(), fd) == known.end()) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// curl must be set up once before its handles are used; call_once makes other threads wait until
// the first has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Delete:
      return "DELETE";
  }
  // The switch covers every enumerator, so only a value cast from outside the enum gets here.
  return "GET";
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  // Appends and never replaces: the same name given twice is sent twice.
  headers.push_back(HttpHeader{std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
  return header("Authorization", "Bearer " + std::string(token));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Gives nothing for an error without an HttpFailure payload, so errors from other sources may be
// passed in too.
std::optional<HttpFailureKind> http_failure_kind(const Error& error) {
  if (const auto* f = error.payload<HttpFailure>()) return f->kind;
  return std::nullopt;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed; without the cast a byte above 0x7f would be negative and index kHex out
    // of bounds. "é" is the bytes C3 A9 and becomes "%C3%A9".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
  return out;
}

std::string encode_pairs(const HttpPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair writes at least its "=", even with an empty key and value, so `out` is empty only
    // before the first pair.
    if (!out.empty()) out += '&';
    out += percent_encode(key);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

std::string url_with_query(std::string_view url, const HttpPairs& query) {
  if (query.empty()) return std::string(url);
  std::string_view fragment;
  if (const auto hash = url.find('#'); hash != url.npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::string out(url);
  if (out.find('?') == out.npos) {
    out += '?';
  } else if (out.back() != '?' && out.back() != '&') {
    out += '&';
  }
  out += encode_pairs(query);
  out += fragment;
  return out;
}

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
  // The phrases of the HTTP semantics standard and the IANA status code registry.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string status_text(std::uint16_t status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status).value_or("<unknown status code>"));
}

// Idle easy handles; each keeps its connections, so a handle taken again reuses them.
struct CurlHttpClient::Pool {
  // Limits the idle handles, not the running ones: a handle given back while 8 are idle is closed
  // with its connections.
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex mutex;
  std::vector<CURL*> idle;

  // The handle, and whether it is new.
  std::pair<CURL*, bool> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // The handle returned last is taken first, so its connections have been idle for the
        // shortest time.
        CURL* curl = idle.back();
        idle.pop_back();
        // Clears the previous request's options, among them pointers to a Transfer and buffers
        // that no longer exist, but keeps the open connections.
        curl_easy_reset(curl);
        return {curl, false};
      }
    }
    // May be null; send tests for that before it sets up the guard that gives the handle back.
    return {curl_easy_init(), true};
  }
  void give_back(CURL* curl) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(curl);
        return;
      }
    }
    // Runs after the lock is released, so closing connections does not hold up other threads.
    curl_easy_cleanup(curl);
  }
  // Takes no lock: the pool dies with its client, and by then no send may still be running.
  ~Pool() {
    for (CURL* curl : idle) curl_easy_cleanup(curl);
  }
};

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  init_curl_once();
}

// Defined here because unique_ptr needs the complete Pool to delete it.
CurlHttpClient::~CurlHttpClient() = default;

// Headers are checked before a handle is taken, so a refused request never reaches the network.
// curl keeps plain pointers to the header list, the body, the transfer and the error buffer, so
// these locals must stay in place until curl_easy_perform returns.
Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  CurlList headers;
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    // Only the header's name goes into the text: its value may be a credential.
    if (h.name.empty() || has_line_break(h.name) || h.name.find(':') != h.name.npos) {
      return failure(HttpFailureKind::InvalidRequest, "a header name is not valid");
    }
    if (has_line_break(h.value)) {
      return failure(HttpFailureKind::InvalidRequest, "the header " + h.name + " contains a line break");
    }
    // The name is matched in any case, and the request's own type then wins over the one its body
    // would set.
    if (iequals(h.name, "Content-Type")) has_content_type = true;
    // "Name;" is curl's way to send a header with an empty value.
    if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return failure(HttpFailureKind::Other, "out of memory");
    }
  }

  std::string body;
  std::string content_type;
  bool has_body = true;
  // The last branch stands for RawBody, the one kind left; a kind added to HttpBody lands there
  // too and compiles only if it has the same two fields.
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, NoBody>) {
          has_body = false;
        } else if constexpr (std::is_same_v<B, FormBody>) {
          body = encode_pairs(b.pairs);
          content_type = "application/x-www-form-urlencoded";
        } else if constexpr (std::is_same_v<B, JsonBody>) {
          body = b.text;
          content_type = "application/json; charset=utf-8";
        } else {
          body = b.bytes;
          content_type = b.content_type;
        }
      },
      request.body);
  // POST and PUT always carry a length, even when empty; curl would otherwise add a
  // form content type to an empty body, so it is removed unless one was set.
  const bool send_body = has_body || request.method == HttpMethod::Post || request.method == HttpMethod::Put;
  if (send_body && !has_content_type) {
    // A name with a bare colon takes curl's own header out, unlike "Name;" above, which sends an
    // empty one.
    if (!headers.add(content_type.empty() ? "Content-Type:" : "Content-Type: " + content_type)) {
      return failure(HttpFailureKind::Other, "out of memory");
    }
  }
  // Without this curl waits up to a second for "100 Continue" before a larger body.
  if (!headers.add("Expect:")) return failure(HttpFailureKind::Other, "out of memory");

  const auto [curl, fresh] = pool_->take();
  if (curl == nullptr) return failure(HttpFailureKind::Other, "could not start a request");
  // Returns the handle on each way out below, failures included. It is set up after the null check
  // because the pool must not hold a null handle.
  struct GiveBack {
    Pool& pool;
    CURL* curl;
    ~GiveBack() { pool.give_back(curl); }
  } give_back{*pool_, curl};

  Transfer transfer;
  transfer.curl = curl;
  transfer.request = &request;
  // Starts zeroed, so an empty first character means curl left no message and the general text for
  // the code is used.
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const std::string url = url_with_query(request.url, request.query);

  // curl reads 0 as "no limit": a limit of zero or less is taken as the shortest one.
  const Millis::rep timeout_ms = std::clamp<Millis::rep>(request.timeout.count(), 1, LONG_MAX);
  // Connecting may not outlast the whole request: with a time-out of 300 ms the default of 10,000
  // ms is cut to 300. As timeout_ms is at least 1, the bounds of this clamp stay in order.
  const Millis::rep connect_ms = std::clamp<Millis::rep>(request.connect_timeout.count(), 1, timeout_ms);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which do not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  // The two checks differ: this one follows the certificate to a trusted authority, the next one
  // compares its names with the host in the url.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) {
    // Only the given file: the system's certificate folder would otherwise still count.
    curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // curl does not follow redirects by default, so nothing needs to be set for false. A sixth hop
  // fails and is reported as Protocol.
  if (request.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  if (send_body) {
    // Set for PUT, and for GET or DELETE with a body, as well: it is what makes curl send the
    // fields below. The method word is changed afterwards.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // With the size given, a body with zero bytes inside goes out whole instead of ending at the
    // first one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  // Plain GET and POST already have the right word. A GET with a body needs the override too, or
  // it would go out as POST. curl copies the string, so a temporary will do.
  if (request.method != HttpMethod::Post && (send_body || request.method != HttpMethod::Get)) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
  }

  // A new handle's first transfer makes the descriptors it keeps for as long as it lives
  // (a wake-up pair) without close-on-exec; they are marked as soon as they exist.
  const std::vector<int> before = fresh ? inheritable_descriptors() : std::vector<int>{};
  // Runs the whole transfer on this thread, callbacks included. The marking follows before the
  // result is looked at, so a failed first transfer gets it as well.
  const CURLcode code = curl_easy_perform(curl);
  if (fresh) mark_close_on_exec_beyond(before);
  if (code != CURLE_OK) {
    if (transfer.too_large) {
      return failure(HttpFailureKind::TooLarge,
                     "the answer is longer than " + std::to_string(request.max_body_bytes) + " bytes");
    }
    std::string text = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
    return failure(kind_of(code), std::move(text));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Clamped so that the cast to 16 bits cannot wrap round.
  transfer.response.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  // A member is not moved on return by itself; without std::move the body would be copied.
  return std::move(transfer.response);
}

}  // namespace lvx
