#pragma once
// The one-page HTTP listener on which the browser comes back from the sign-in page.
// It listens on 127.0.0.1 only, without address or port sharing, and serves one
// connection at a time on the signing-in thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "spotify/api/spotify_api.h"

namespace lvx {

// The value of the first query pair whose key is `key`, both form-decoded ("+" is a
// blank); nothing when no pair has that key.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// The path and query of a request target, read as an address relative to
// "http://127.0.0.1"; nothing when it does not parse.
struct TargetParts {
  std::string path;
  std::string query;
};
std::optional<TargetParts> parse_request_target(std::string_view target);

// What the browser's request means for the sign-in.
struct RedirectVerdict {
  enum class Kind { NotHere, SignedIn, Declined };
  Kind kind = Kind::NotHere;
  std::string code;  // only for SignedIn
};
RedirectVerdict classify_first_line(std::string_view line, std::string_view state);

// The whole HTTP answer with its small page.
inline constexpr std::string_view kSignedInMessage = "You\u2019re in. Go back to Lorvane Vudev.";
inline constexpr std::string_view kDeclinedMessage = "Not signed in. Go back to Lorvane Vudev and try again.";
inline constexpr std::string_view kNothingHereMessage = "Nothing here.";
std::string sign_in_answer(std::string_view status, std::string_view message);

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system chooses). The socket is not shared
  // with other sockets nor inherited by programs started later (the browser).
  static Result<LoopbackListener> open(std::uint16_t port);
  // Port `preferred`, else one the system chooses; "no free port for the sign in: ..."
  // when neither can be opened.
  static Result<LoopbackListener> open_preferring(std::uint16_t preferred);

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  Result<std::uint16_t> port() const;

  // Waits for the expected redirect: the code, or SignInCancelled after the user
  // declined, after `cancel` or after 300 seconds. Other requests get "Nothing here."
  // and the wait goes on. Polls `cancel` every 100 ms through `clock`.
  Result<std::string> wait_for_code(std::string_view state, const std::atomic<bool>& cancel, Clock& clock);

 private:
  explicit LoopbackListener(int fd) : fd_(fd) {}
  void serve(int connection, std::string_view state, Clock& clock, RedirectVerdict& verdict);

  int fd_ = -1;
};

}  // namespace lvx
