/*
 * Receives the browser's redirect at the end of a sign-in on a loopback TCP socket and takes the
 * code out of it. open or open_preferring binds the port, port tells its real number, and
 * wait_for_code then accepts connections one after another. For each, serve reads the first line,
 * classify_first_line judges it by means of parse_request_target and query_value, and a small page
 * goes back. A wrong or broken request leaves the wait running, whereas a code or a refusal by the
 * user ends it.
 */
#include "spotify/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace lvx {
namespace {

// Copies the text at once, since strerror may reuse its buffer on a later call.
std::string system_text(int error) { return std::strerror(error); }

// Gives 0 to 15, or -1 for any other character, by which form_decode tells a real escape from a
// stray percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so decoded characters are not decoded again: "a%2Bb+c%20d" becomes "a+b c d",
// where the plus from %2B survives. A percent sign without two hex digits behind it is kept, so
// "%zz%4" comes out unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Removes "." and ".." segments the way an address parser does.
std::string remove_dot_segments(std::string_view path) {
  // These are views into path, joined into an owned string only at the end. For "/x/../callback",
  // "x" is pushed, dropped again by "..", and "callback" remains. A ".." with nothing left to drop
  // is ignored, so the result cannot climb above the root.
  std::vector<std::string_view> segments;
  std::size_t start = 1;  // after the leading "/"
  // Set when the last segment is a dot segment, since the path then names a directory: "/a/b/.."
  // gives "/a/".
  bool trailing = false;
  // The bound includes path.size() so that a slash at the end yields one last empty segment.
  // "/callback/" has 10 characters, start reaches 10, and the empty segment keeps the final slash,
  // which makes it differ from "/callback".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else if (segment == ".") {
      trailing = last;
    } else {
      segments.push_back(segment);
      trailing = false;
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  if (trailing || out.empty()) out += '/';
  return out;
}

// Only text is lowered, so prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Closes the connection at each return of serve, which can leave early at several points. Copying
// is barred because a second owner would close the same number again, and by then it might belong
// to another descriptor.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Rounds down, so 1.9 seconds count as 1. The limit "> 1" in read_first_line therefore takes
// effect at 2 full seconds. A clock that has not advanced gives 0, which also keeps negative
// values out of the unsigned cast.
std::uint64_t whole_seconds_since(MonoTime start, Clock& clock) {
  const auto elapsed = clock.now() - start;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// The bytes before the first line feed, if they come within the limits and are text.
std::optional<std::string> read_first_line(int connection, Clock& clock) {
  const MonoTime accepted = clock.now();
  std::string buffer;
  char chunk[2048];
  while (true) {
    // Both limits are checked before a read, not after it: a buffer of 16383 bytes may still grow
    // by one chunk to 18431, and a line feed in that chunk counts. The time limit stops a client
    // that trickles single bytes and so never runs into the receive timeout set by serve.
    if (buffer.size() > 16383 || whole_seconds_since(accepted, clock) > 1) return std::nullopt;
    const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer has closed; a negative value is an error or the receive timeout. An
    // unfinished line is dropped in either case.
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
    if (const std::size_t feed = buffer.find('\n'); feed != std::string::npos) {
      // Cuts off the feed and any headers read along with it. A carriage return before it stays,
      // but in a usual request line it follows the HTTP version, which classify_first_line cuts
      // away.
      buffer.resize(feed);
      if (!is_valid_utf8(buffer)) return std::nullopt;
      return buffer;
    }
  }
}

// send may take only part of the bytes, so the view shrinks by what went out until it is empty.
// MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by default end
// the whole program. Errors are dropped because the verdict is already settled by then.
void write_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // An empty pair, as in "&&code=1&", would otherwise count as one with an empty name and match
    // an empty key.
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      // Without "=", equals is npos and the whole pair becomes the name. Such a key is present
      // with an empty value, which callers can tell from an absent one.
      const std::string name = form_decode(pair.substr(0, equals));
      if (name == key) {
        return equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<TargetParts> parse_request_target(std::string_view target) {
  // Absolute form ("http://127.0.0.1:8888/callback?..."), as a proxy would send it.
  // "//host/path" names the host the same way.
  for (const std::string_view scheme : {"http://", "https://", "//"}) {
    if (starts_with_ignoring_case(target, scheme)) {
      std::string_view rest = target.substr(scheme.size());
      const std::size_t path_start = rest.find_first_of("/?#");
      const std::string_view authority = rest.substr(0, path_start);
      if (authority.empty()) return std::nullopt;
      target = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
      break;
    }
  }
  // The fragment must go before the query is split off, because a "?" behind "#" belongs to the
  // fragment.
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  std::string_view query;
  if (const std::size_t question = target.find('?'); question != std::string_view::npos) {
    query = target.substr(question + 1);
    target = target.substr(0, question);
  }
  if (target.empty()) target = "/";
  // A path without its leading "/" is taken relative to the base's "/".
  std::string path = target.front() == '/' ? std::string(target) : "/" + std::string(target);
  for (const char c : path) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be rejected
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  // Escapes are left as sent in both parts. "/%63allback" thus stays different from "/callback",
  // and query_value decodes the query only after splitting it, so an escaped "&" cannot start a
  // new pair.
  return TargetParts{remove_dot_segments(path), std::string(query)};
}

// The verdict starts as NotHere, and each failed test returns it untouched. The state is compared
// before anything else in the query counts, so a request that does not know it can neither sign in
// nor end the wait.
RedirectVerdict classify_first_line(std::string_view line, std::string_view state) {
  RedirectVerdict verdict;
  if (line.size() < 4 || !line.starts_with("GET ")) return verdict;
  std::string_view target = line.substr(4);
  // The first blank ends the target and drops the HTTP version. With two blanks after GET the
  // target is empty, becomes "/" and is not the callback.
  if (const std::size_t blank = target.find(' '); blank != std::string_view::npos) target = target.substr(0, blank);
  const auto parts = parse_request_target(target);
  if (!parts || parts->path != "/callback") return verdict;
  const auto sent_state = query_value(parts->query, "state");
  if (!sent_state || *sent_state != state) return verdict;
  if (auto code = query_value(parts->query, "code")) {
    verdict.kind = RedirectVerdict::Kind::SignedIn;
    verdict.code = std::move(*code);
  } else {
    // A missing code is enough for this; the error parameter is not read.
    verdict.kind = RedirectVerdict::Kind::Declined;
  }
  return verdict;
}

// The body is built first because its length stands ahead of it. The length counts bytes, not
// characters: the apostrophe in kSignedInMessage takes three. The message goes into the page as it
// is, so it must be valid HTML text.
std::string sign_in_answer(std::string_view status, std::string_view message) {
  std::string body =
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Lorvane Vudev</title>"
      "<body style=\"margin:0;height:100vh;display:grid;place-content:center;background:#FFEF9D;"
      "font:700 32px Arial,sans-serif;text-align:center\">";
  body += message;
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

Result<LoopbackListener> LoopbackListener::open(std::uint16_t port) {
  // SO_REUSEADDR only lets the port be taken again while the connections of the last
  // sign-in linger in TIME_WAIT (else the registered port would be lost for a minute);
  // on Linux it never lets a second socket listen beside ours. SO_REUSEPORT, which
  // would, is never set. Close-on-exec keeps the browser we start from holding the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(system_text(errno));
  // From here on the listener owns fd, so the error returns below close it. Their text is made
  // from errno before that close can change it.
  LoopbackListener listener(fd);
  const int one = 1;
  // Must come before bind, which is the call that consults this option.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return Error(system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Error(system_text(errno));
  if (::listen(fd, 16) != 0) return Error(system_text(errno));
  return listener;
}

// A failure on the preferred port is dropped, and only that of the second try is reported. Callers
// must therefore ask port for the number they really got. A preference of 0 skips the first try,
// which would be the same call.
Result<LoopbackListener> LoopbackListener::open_preferring(std::uint16_t preferred) {
  if (preferred != 0) {
    if (auto listener = open(preferred); listener.ok()) return listener;
  }
  auto listener = open(0);
  if (!listener.ok()) {
    return spotify_error(SpotifyError::other("no free port for the sign in: " + listener.error().text()));
  }
  return listener;
}

// The -1 marks other as owning nothing; its destructor would otherwise close the socket now held
// here.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  // Assigning a listener to itself would otherwise close its socket and leave it with -1.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the socket instead of keeping the number given to open, which is 0 when the system chose
// the port.
Result<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return spotify_error(SpotifyError::other(system_text(errno)));
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

// verdict must come in as NotHere. The early returns leave it alone, so a broken connection is
// treated like a wrong request and the wait goes on.
void LoopbackListener::serve(int connection, std::string_view state, Clock& clock, RedirectVerdict& verdict) {
  FdCloser closer(connection);
  const int flags = ::fcntl(connection, F_GETFL);
  // The connection has to block, or recv would return at once instead of waiting for the time set
  // below.
  if (flags < 0 || ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
  timeval timeout{};
  // Half a second per recv keeps a silent connection from holding up the wait for long, as neither
  // cancel nor other connections are looked at meanwhile.
  timeout.tv_usec = 500'000;
  if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return;
  const auto line = read_first_line(connection, clock);
  if (!line) return;
  // Settled before the answer is sent, so a browser that hangs up early does not cost the code.
  verdict = classify_first_line(*line, state);
  switch (verdict.kind) {
    case RedirectVerdict::Kind::SignedIn: write_all(connection, sign_in_answer("200 OK", kSignedInMessage)); break;
    case RedirectVerdict::Kind::Declined: write_all(connection, sign_in_answer("200 OK", kDeclinedMessage)); break;
    case RedirectVerdict::Kind::NotHere:
      write_all(connection, sign_in_answer("404 Not Found", kNothingHereMessage));
      break;
  }
}

Result<std::string> LoopbackListener::wait_for_code(std::string_view state, const std::atomic<bool>& cancel,
                                                    Clock& clock) {
  const int flags = ::fcntl(fd_, F_GETFL);
  // A blocking accept would keep the loop from looking at cancel and the time until somebody
  // connected.
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return spotify_error(SpotifyError::other(system_text(errno)));
  }
  const MonoTime start = clock.now();
  // With seconds rounded down, 299.9 still counts as 299, so the loop ends once 300 full seconds
  // have passed.
  while (whole_seconds_since(start, clock) <= 299 && !cancel.load()) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      clock.sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    RedirectVerdict verdict;
    serve(connection, state, clock, verdict);
    if (verdict.kind == RedirectVerdict::Kind::SignedIn) return std::move(verdict.code);
    if (verdict.kind == RedirectVerdict::Kind::Declined) break;
  }
  // Refusal, cancel and timeout all end here, and the caller cannot tell them apart.
  return spotify_error(SpotifyError::of(SpotifyError::Code::SignInCancelled));
}

}  // namespace lvx
