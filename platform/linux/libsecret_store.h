#pragma once
// The credential store on the desktop's Secret Service (libsecret). Each call is a
// blocking D-Bus round trip; the calls may come from any thread.

#include <string>

#include "platform/secrets.h"

namespace lvx {

class LibsecretStore final : public SecretStore {
 public:
  // Tests pass a service name of their own so they never touch the program's entries.
  explicit LibsecretStore(std::string service = std::string(kSecretService));

  Result<std::optional<std::string>> get(std::string_view user) override;
  Status set(std::string_view user, std::string_view secret) override;
  Status remove(std::string_view user) override;

 private:
  std::string service_;
};

}  // namespace lvx
