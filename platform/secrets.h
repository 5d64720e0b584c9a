#pragma once
// The operating system's credential store. Entries are addressed by a service name and
// a user name; their secrets are UTF-8 text. Secrets never go into a log line or an
// error text: failures describe the store, never the value.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lvx {

// The service name of every entry of the program.
inline constexpr std::string_view kSecretService = "Lorvane Vudev";

// The user names of the entries.
inline constexpr std::string_view kSecretSpotifyClientId = "spotify-client-id";
inline constexpr std::string_view kSecretSpotifyRefreshToken = "spotify-refresh-token";
inline constexpr std::string_view kSecretGuestsHostKey = "guests-host-key";

// Carried as the payload of a store's error, so callers can word it their way.
enum class SecretProblem {
  Unreadable,  // the entry exists but its secret is not UTF-8 text
  Store,       // the store failed; the error's text is the store's own description
};

// The problem of an error from a SecretStore (Store when it carries none).
SecretProblem secret_problem(const Error& error);

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret of the entry, or nothing when there is no such entry.
  virtual Result<std::optional<std::string>> get(std::string_view user) = 0;
  // Creates the entry or replaces its secret.
  virtual Status set(std::string_view user, std::string_view secret) = 0;
  // Removes the entry; an entry that does not exist counts as removed.
  virtual Status remove(std::string_view user) = 0;
};

}  // namespace lvx
