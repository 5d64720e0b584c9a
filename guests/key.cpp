#include "guests/key.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "common/crypto.h"

namespace lvx {

Error password_store_error(const Error& store_failure) {
  if (secret_problem(store_failure) == SecretProblem::Unreadable) return Error("the password store has an unreadable entry");
  return Error("the password store said: " + store_failure.text());
}

Result<std::optional<std::string>> load_host_key(SecretStore& store) {
  auto stored = store.get(kSecretGuestsHostKey);
  if (!stored.ok()) return password_store_error(stored.error());
  return std::move(stored).value();
}

Result<std::string> host_key(SecretStore& store, RandomSource& random) {
  // Two first calls at once would each make a key, and the relay would refuse whichever
  // it did not see first; so looking and making happen under one lock.
  static std::mutex making;
  std::lock_guard lock(making);

  LVX_TRY_ASSIGN(std::optional<std::string> existing, load_host_key(store));
  if (existing) return std::move(*existing);

  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = random.fill(bytes); !filled.ok()) {
    return std::move(filled).error().with_context("could not make a host key");
  }
  std::string key;
  key.reserve(64);
  append_hex(bytes, key);
  bytes.fill(0);
  if (auto stored = store.set(kSecretGuestsHostKey, key); !stored.ok()) return password_store_error(stored.error());
  return key;
}

}  // namespace lvx
